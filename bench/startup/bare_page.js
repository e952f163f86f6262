// The bare program's page script: one message at load, and the view it gets
// back drawn into the program's own document and style sheet.
const channel = window.webkit.messageHandlers.bare;
const byId = (id) => document.getElementById(id);

channel.postMessage("get_view").then((text) => draw(JSON.parse(text)));

function draw(view) {
  const panels = { signedOut: byId("signed-out"), signingIn: byId("signing-in"), signedIn: byId("signed-in") };
  for (const [state, panel] of Object.entries(panels)) panel.hidden = state !== view.account.state;
  byId("shortcut").textContent = view.shortcut;
  byId("shortcut").hidden = !view.shortcutOk;
  byId("shortcut-warning").hidden = view.shortcutOk;
  for (const button of document.querySelectorAll(".format button")) {
    button.setAttribute("aria-checked", String(button.dataset.format === view.format));
  }
  byId("empty").hidden = view.history.length > 0;
  byId("clear").hidden = view.history.length === 0;
}
