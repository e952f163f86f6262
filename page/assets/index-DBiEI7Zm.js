// Color ZIVQ page: sends the user's clicks to the native side as commands and
// draws every view it receives. It keeps no copy of the view; the display
// changes only when the next view arrives.

const bridge = window.__ZIVQ__;

const FORMATS = ["hex", "rgb", "hsl"];
const TOAST_MS = 1400;

const byId = (id) => document.getElementById(id);

const pick = byId("pick");
const shortcut = byId("shortcut");
const shortcutWarning = byId("shortcut-warning");
const formatButtons = Array.from(document.querySelectorAll(".format button"));
const clear = byId("clear");
const empty = byId("empty");
const history = byId("history");
const toast = byId("toast");
const panels = {
  signedOut: byId("signed-out"),
  signingIn: byId("signing-in"),
  signedIn: byId("signed-in"),
};
const email = byId("email");
const sync = byId("sync");
const accountProblem = byId("account-problem");

let toastTimer = null;

// Commands whose outcome the page does not use: the next view shows any
// change, so a rejection is dropped here rather than left unhandled.
function send(command, args = {}) {
  bridge.invoke(command, args).catch(() => {});
}

function onClick(element, handler) {
  element.addEventListener("click", handler);
}

onClick(pick, () => send("pick_color"));
onClick(clear, () => send("clear_history"));
for (const button of formatButtons) {
  onClick(button, () => send("set_format", { format: button.dataset.format }));
}
onClick(byId("sign-in"), () => send("sign_in"));
onClick(byId("cancel-sign-in"), () => send("cancel_sign_in"));
onClick(byId("sign-out"), () => send("sign_out"));
onClick(byId("dashboard"), () => send("open_dashboard"));

// Both requests go out back to back: the subscription first, so no change
// made after the view was read can be missed.
send("event|listen", {
  event: "state-changed",
  target: { kind: "Any" },
  handler: bridge.transformCallback((event) => render(event.payload)),
});
bridge.invoke("get_view", {}).then(render, () => {});

function render(view) {
  renderAccount(view.account);

  const shortcutOk = view.shortcutOk === true;
  shortcut.textContent = view.shortcut;
  shortcut.hidden = !shortcutOk;
  shortcutWarning.hidden = shortcutOk;

  for (const button of formatButtons) {
    button.setAttribute("aria-checked", String(button.dataset.format === view.format));
  }

  const hasHistory = view.history.length > 0;
  empty.hidden = hasHistory;
  clear.hidden = !hasHistory;
  history.replaceChildren(...view.history.map((entry) => buildRow(entry, view.format)));
}

function renderAccount(account) {
  for (const [state, panel] of Object.entries(panels)) {
    panel.hidden = state !== account.state;
  }
  email.textContent = account.email ?? "";
  sync.textContent = account.waiting === 0 ? "Saved online" : `${account.waiting} waiting to upload`;
  const problem = account.problem ?? "";
  accountProblem.textContent = problem;
  accountProblem.hidden = problem === "";
}

function makeButton(className, text, title) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = text;
  button.title = title;
  return button;
}

function buildRow(entry, format) {
  const row = document.createElement("li");

  const swatch = document.createElement("span");
  swatch.className = "swatch";
  swatch.style.backgroundColor = entry.hex;

  const codes = document.createElement("div");
  codes.className = "codes";
  const order = [format, ...FORMATS.filter((other) => other !== format)];
  order.forEach((codeFormat, index) => {
    const code = entry[codeFormat];
    const button = makeButton(index === 0 ? "code main" : "code", code, "Copy");
    onClick(button, () => copyCode(code));
    codes.append(button);
  });

  const remove = makeButton("remove", "\u00d7", "Remove");
  remove.setAttribute("aria-label", `Remove ${entry.hex}`);
  onClick(remove, () => send("remove_entry", { id: entry.id }));

  row.append(swatch, codes, remove);
  return row;
}

async function copyCode(code) {
  try {
    await bridge.invoke("copy_text", { text: code });
  } catch {
    return;
  }
  showToast(`Copied ${code}`);
}

function showToast(text) {
  toast.textContent = text;
  toast.classList.add("visible");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    toast.classList.remove("visible");
  }, TOAST_MS);
}
