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

// A row with everything but the entry's own texts, cloned for each entry:
// one clone is cheaper than building its seven elements one by one.
const ROW = (() => {
  const row = document.createElement("li");
  const swatch = document.createElement("span");
  swatch.className = "swatch";
  const codes = document.createElement("div");
  codes.className = "codes";
  codes.append(makeButton("code main", "", "Copy"), makeButton("code", "", "Copy"), makeButton("code", "", "Copy"));
  row.append(swatch, codes, makeButton("remove", "\u00d7", "Remove"));
  return row;
})();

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
// One handler for the buttons of every row: a code button copies the code it
// shows, a remove button sends the id its row was built with.
onClick(history, (event) => {
  const button = event.target.closest("button");
  if (button === null) return;
  if (button.classList.contains("remove")) send("remove_entry", { id: button.entryId });
  else copyCode(button.textContent);
});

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
  const row = ROW.cloneNode(true);
  const [swatch, codes, remove] = row.children;
  swatch.style.backgroundColor = entry.hex;
  const order = [format, ...FORMATS.filter((other) => other !== format)];
  order.forEach((codeFormat, index) => {
    codes.children[index].textContent = entry[codeFormat];
  });
  remove.setAttribute("aria-label", `Remove ${entry.hex}`);
  remove.entryId = entry.id;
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
