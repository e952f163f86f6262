// How the page talks to the native side and draws the views it receives.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPageServer, launchBrowser, openPage } from "./harness.mjs";
import { view, entry } from "./views.mjs";

let server;
let browser;

before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs body against a freshly loaded page, then requires that the page caused
// no error, unhandled rejection or policy violation along the way.
async function withPage(options, body) {
  const page = await openPage(browser, server.origin, options);
  try {
    await body(page);
    assert.deepEqual(await page.faults(), []);
  } finally {
    await page.close();
  }
}

const ORANGE = entry(3, [255, 128, 0]);
const TEAL = entry(7, [0, 128, 128]);

describe("document", () => {
  it("holds the head in order, starts seven elements hidden and carries nothing inline", async () => {
    await withPage({}, async (page) => {
      const doc = await page.page.evaluate(async () => {
        const source = await (await fetch("/index.html")).text();
        const parsed = new DOMParser().parseFromString(source, "text/html");
        const summary = (element) => [element.tagName.toLowerCase(), ...Array.from(element.attributes, (a) => `${a.name}=${a.value}`)];
        const isInline = (element) =>
          element.tagName === "STYLE" ||
          (element.tagName === "SCRIPT" && (!element.src || element.textContent.trim() !== "")) ||
          element.hasAttribute("style") ||
          Array.from(element.attributes).some((attribute) => attribute.name.startsWith("on"));
        return {
          lang: parsed.documentElement.lang,
          head: Array.from(parsed.head.children, summary),
          title: parsed.title,
          hidden: Array.from(parsed.querySelectorAll("[hidden]"), (element) => element.id),
          buttonTypes: [...new Set(Array.from(parsed.querySelectorAll("button"), (button) => button.getAttribute("type")))],
          inline: Array.from(parsed.querySelectorAll("*")).filter(isInline).map(summary),
          signingIn: parsed.querySelector("#signing-in .account-text").textContent,
        };
      });
      assert.deepEqual(doc, {
        lang: "en",
        head: [
          ["meta", "charset=UTF-8"],
          ["meta", "name=viewport", "content=width=device-width, initial-scale=1.0"],
          ["title"],
          ["script", "type=module", "crossorigin=", "src=/assets/index-DBiEI7Zm.js"],
          ["link", "rel=stylesheet", "crossorigin=", "href=/assets/index-CjrN7rOo.css"],
        ],
        title: "Color ZIVQ",
        hidden: ["shortcut-warning", "clear", "empty", "signed-out", "signing-in", "signed-in", "account-problem"],
        buttonTypes: ["button"],
        inline: [],
        signingIn: "Finish signing in in your browser\u2026",
      });
    });
  });
});

describe("start-up", () => {
  it("subscribes to state-changed before asking for the view, and draws that view", async () => {
    const first = view({ format: "rgb", history: [ORANGE] });
    await withPage({ replies: { get_view: { resolve: first } } }, async (page) => {
      const calls = await page.calls();
      assert.deepEqual(
        calls.map((call) => call.cmd),
        ["event|listen", "get_view"],
      );
      const [listen, getView] = calls;
      assert.equal(listen.args.event, "state-changed");
      assert.deepEqual(listen.args.target, { kind: "Any" });
      assert.equal(typeof listen.args.handler, "number");
      assert.deepEqual(getView.args, {});

      const drawn = await page.snapshot();
      assert.deepEqual(drawn.checked, ["false", "true", "false"]);
      assert.deepEqual(
        drawn.rows.map((row) => row.codes[0].text),
        [ORANGE.rgb],
      );

      // The subscription keeps working for every later view.
      for (const format of ["hsl", "hex"]) {
        await page.show(view({ format }));
        assert.equal((await page.snapshot()).rows.length, 0);
      }
      assert.deepEqual(page.requests, ["/index.html", "/assets/index-DBiEI7Zm.js", "/assets/index-CjrN7rOo.css"]);
    });
  });

  const START_STATE = {
    shortcut: { text: "", hidden: false },
    warningHidden: true,
    checked: [null, null, null],
    emptyHidden: true,
    clearHidden: true,
    panels: { signedOut: true, signingIn: true, signedIn: true },
    email: "",
    sync: "",
    problem: { text: "", hidden: true },
    rows: [],
    toast: { text: "", visible: false },
  };

  const START_FAILURES = [
    {
      name: "a rejected get_view keeps the document's start state until the first event",
      replies: { get_view: { reject: "not ready" } },
      drawnAtStart: false,
    },
    {
      name: "a rejected subscription still draws the answer to get_view",
      replies: { "event|listen": { reject: "not allowed" }, get_view: { resolve: view({ history: [ORANGE] }) } },
      drawnAtStart: true,
    },
  ];

  for (const { name, replies, drawnAtStart } of START_FAILURES) {
    it(name, async () => {
      await withPage({ replies }, async (page) => {
        const shown = await page.snapshot();
        if (drawnAtStart) {
          assert.equal(shown.rows.length, 1);
        } else {
          assert.deepEqual(shown, START_STATE);
          await page.show(view({ history: [ORANGE] }));
          assert.equal((await page.snapshot()).rows.length, 1);
        }
      });
    });
  }

  it("draws whichever view arrives last, get_view's answer included", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ format: "hsl" }));
      await page.settle("get_view", { resolve: view({ format: "rgb" }) });
      await page.drain();
      assert.deepEqual((await page.snapshot()).checked, ["false", "true", "false"]);
    });
  });
});

describe("drawing a view", () => {
  const HISTORIES = [
    { name: "empty", history: [], emptyHidden: false, clearHidden: true, rows: 0 },
    { name: "one entry", history: [ORANGE], emptyHidden: true, clearHidden: false, rows: 1 },
    { name: "two entries", history: [TEAL, ORANGE], emptyHidden: true, clearHidden: false, rows: 2 },
  ];

  it("shows the empty message or the rows and Clear all, by history", async () => {
    await withPage({}, async (page) => {
      for (const { name, history, emptyHidden, clearHidden, rows } of HISTORIES) {
        await page.show(view({ history }));
        const shown = await page.snapshot();
        assert.deepEqual(
          { emptyHidden: shown.emptyHidden, clearHidden: shown.clearHidden, rows: shown.rows.length },
          { emptyHidden, clearHidden, rows },
          name,
        );
        assert.deepEqual(
          shown.rows.map((row) => row.remove.label),
          history.map((e) => `Remove ${e.hex}`),
          name,
        );
      }
    });
  });

  // The texts of the account are set in every state, also inside hidden panels.
  const ACCOUNTS = [
    { account: { state: "signedIn", email: "ann@example.com", waiting: 0 }, visible: "signedIn", sync: "Saved online" },
    { account: { state: "signedIn", email: "ann@example.com", waiting: 1 }, visible: "signedIn", sync: "1 waiting to upload" },
    { account: { state: "signedIn", email: "", waiting: 12 }, visible: "signedIn", sync: "12 waiting to upload" },
    { account: { state: "signedOut", email: "", waiting: 5 }, visible: "signedOut", sync: "5 waiting to upload" },
    { account: { state: "signingIn", email: "", waiting: 0 }, visible: "signingIn", sync: "Saved online" },
    { account: { state: "signedIn", email: null, waiting: 0 }, visible: "signedIn", sync: "Saved online" },
    { account: { state: "lockedOut", email: "bo@example.com", waiting: 2 }, visible: null, sync: "2 waiting to upload" },
  ];

  it("shows the panel of the account state and keeps the texts current", async () => {
    await withPage({}, async (page) => {
      for (const { account, visible, sync } of ACCOUNTS) {
        await page.show(view({ account }));
        const shown = await page.snapshot();
        const label = JSON.stringify(account);
        assert.deepEqual(
          shown.panels,
          { signedOut: visible !== "signedOut", signingIn: visible !== "signingIn", signedIn: visible !== "signedIn" },
          label,
        );
        assert.equal(shown.email, account.email ?? "", label);
        assert.equal(shown.sync, sync, label);
      }
    });
  });

  const PROBLEMS = [
    { state: "signedOut", problem: null, text: "", hidden: true },
    { state: "signedIn", problem: "", text: "", hidden: true },
    { state: "signedIn", problem: "The cloud service did not answer.", text: "The cloud service did not answer.", hidden: false },
    { state: "signingIn", problem: "Sign-in failed: access_denied", text: "Sign-in failed: access_denied", hidden: false },
    { state: "nobody", problem: "Saving online failed.", text: "Saving online failed.", hidden: false },
  ];

  it("shows a problem below any panel and hides the line when there is none", async () => {
    await withPage({}, async (page) => {
      // Start from a shown problem so that hiding it again is seen too.
      for (const { state, problem, text, hidden } of [PROBLEMS[2], ...PROBLEMS]) {
        await page.show(view({ account: { state, problem } }));
        assert.deepEqual((await page.snapshot()).problem, { text, hidden }, `${state} ${JSON.stringify(problem)}`);
      }
    });
  });

  it("shows texts from the view literally and never as markup", async () => {
    const markup = {
      email: '<img src="/tracker.png" id="from-email">',
      problem: "<b>x</b>",
      code: "<i>c</i>",
    };
    const hostile = { id: 9, hex: markup.code, rgb: "<u>rgb</u>", hsl: "<s>hsl</s>", pickedAt: 1 };
    await withPage({}, async (page) => {
      await page.show(view({ account: { state: "signedIn", email: markup.email, problem: markup.problem }, history: [hostile] }));
      const shown = await page.snapshot();
      assert.equal(shown.email, markup.email);
      assert.deepEqual(shown.problem, { text: markup.problem, hidden: false });
      assert.deepEqual(
        shown.rows[0].codes.map((code) => code.text),
        [markup.code, "<u>rgb</u>", "<s>hsl</s>"],
      );
      assert.equal(shown.rows[0].remove.label, `Remove ${markup.code}`);
      const created = await page.page.evaluate(() => document.querySelectorAll("body img, body b, body i, body u, body s").length);
      assert.equal(created, 0);
      assert.ok(!page.requests.includes("/tracker.png"));
    });
  });

  const SHORTCUTS = [
    { shortcutOk: true, badgeHidden: false, warningHidden: true },
    { shortcutOk: false, badgeHidden: true, warningHidden: false },
  ];

  it("shows the shortcut badge or the warning, and sets the badge text either way", async () => {
    await withPage({}, async (page) => {
      for (const { shortcutOk, badgeHidden, warningHidden } of [...SHORTCUTS.toReversed(), SHORTCUTS[1]]) {
        await page.show(view({ shortcutOk }));
        const shown = await page.snapshot();
        assert.deepEqual(
          { shortcut: shown.shortcut, warningHidden: shown.warningHidden },
          { shortcut: { text: "Alt+Shift+C", hidden: badgeHidden }, warningHidden },
          `shortcutOk ${shortcutOk}`,
        );
      }
    });
  });

  const FORMATS = [
    { format: "hex", order: ["hex", "rgb", "hsl"], checked: ["true", "false", "false"] },
    { format: "rgb", order: ["rgb", "hex", "hsl"], checked: ["false", "true", "false"] },
    { format: "hsl", order: ["hsl", "hex", "rgb"], checked: ["false", "false", "true"] },
  ];

  it("puts the current format's code first and marks its button chosen", async () => {
    await withPage({}, async (page) => {
      for (const { format, order, checked } of FORMATS) {
        await page.show(view({ format, history: [TEAL, ORANGE] }));
        const shown = await page.snapshot();
        assert.deepEqual(shown.checked, checked, format);
        for (const [index, e] of [TEAL, ORANGE].entries()) {
          const row = shown.rows[index];
          assert.deepEqual(
            row.codes.map(({ text, className, title, type }) => ({ text, className, title, type })),
            order.map((f, i) => ({ text: e[f], className: i === 0 ? "code main" : "code", title: "Copy", type: "button" })),
            `${format} row ${index}`,
          );
          assert.equal(row.swatch, e.rgb);
          assert.deepEqual(row.remove, { text: "\u00d7", className: "remove", title: "Remove", type: "button", label: `Remove ${e.hex}` });
        }
      }
    });
  });

  it("rebuilds every row for each view", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ history: [TEAL, ORANGE] }));
      await page.page.evaluate(() => {
        for (const row of document.querySelectorAll("#history li")) row.dataset.old = "yes";
      });
      await page.show(view({ history: [TEAL, ORANGE] }));
      const old = await page.page.evaluate(() => document.querySelectorAll("[data-old]").length);
      assert.equal(old, 0);
      assert.equal((await page.snapshot()).rows.length, 2);
    });
  });
});

describe("commands sent by clicks", () => {
  // Every button with the view that shows it and the command it must send.
  // Each of these commands is made to fail: the page must neither react to
  // the failure nor leave it unhandled.
  const CLICKS = [
    { button: "#pick", shows: {}, cmd: "pick_color", args: {} },
    { button: "#clear", shows: { history: [ORANGE] }, cmd: "clear_history", args: {} },
    { button: '[data-format="hex"]', shows: { format: "rgb" }, cmd: "set_format", args: { format: "hex" } },
    { button: '[data-format="rgb"]', shows: { format: "hex" }, cmd: "set_format", args: { format: "rgb" } },
    { button: '[data-format="hsl"]', shows: { format: "hex" }, cmd: "set_format", args: { format: "hsl" } },
    { button: '[data-format="hex"]', shows: { format: "hex" }, cmd: "set_format", args: { format: "hex" } },
    { button: "#sign-in", shows: { account: { state: "signedOut" } }, cmd: "sign_in", args: {} },
    { button: "#cancel-sign-in", shows: { account: { state: "signingIn" } }, cmd: "cancel_sign_in", args: {} },
    { button: "#sign-out", shows: { account: { state: "signedIn" } }, cmd: "sign_out", args: {} },
    { button: "#dashboard", shows: { account: { state: "signedIn" } }, cmd: "open_dashboard", args: {} },
    { button: "#history li:nth-child(2) .remove", shows: { history: [ORANGE, TEAL] }, cmd: "remove_entry", args: { id: 7 } },
  ];

  for (const { button, shows, cmd, args } of CLICKS) {
    it(`${button} sends ${cmd} ${JSON.stringify(args)} and changes nothing itself`, async () => {
      await withPage({ replies: { [cmd]: { reject: "could not save history: disk full" } } }, async (page) => {
        await page.show(view(shows));
        const before = await page.snapshot();
        await page.page.click(button);
        await page.drain();
        assert.deepEqual(await page.commandsSinceStart(), [{ cmd, args }]);
        assert.deepEqual(await page.snapshot(), before);
      });
    });
  }

  // Places in a row that are not buttons: a click there sends nothing.
  const QUIET_CLICKS = [
    { name: "the swatch", selector: "#history li:nth-child(2) .swatch" },
    { name: "the row's left padding", selector: "#history li:nth-child(2)", position: { x: 4, y: 4 } },
    { name: "the codes beside the other two codes", selector: "#history li:nth-child(1) .codes", right: 2 },
  ];

  for (const { name, selector, position, right } of QUIET_CLICKS) {
    it(`a click on ${name} sends nothing`, async () => {
      await withPage({}, async (page) => {
        await page.show(view({ history: [ORANGE, TEAL] }));
        const where = right === undefined ? position : await page.page.$eval(selector, (element, inset) => {
          const box = element.getBoundingClientRect();
          return { x: box.width - inset, y: box.height - inset };
        }, right);
        const hit = await page.page.$eval(selector, (element, at) => {
          const box = element.getBoundingClientRect();
          const x = box.left + (at ? at.x : box.width / 2);
          const y = box.top + (at ? at.y : box.height / 2);
          return document.elementFromPoint(x, y)?.tagName;
        }, where ?? null);
        assert.notEqual(hit, "BUTTON", `${name} is not a button`);
        await page.page.click(selector, where ? { position: where } : {});
        await page.drain();
        assert.deepEqual(await page.commandsSinceStart(), []);
      });
    });
  }

  it("keeps a removed row until a view without it arrives", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ history: [ORANGE, TEAL] }));
      await page.page.click("#history li:first-child .remove");
      assert.deepEqual(await page.commandsSinceStart(), [{ cmd: "remove_entry", args: { id: 3 } }]);
      assert.equal((await page.snapshot()).rows.length, 2);
      await page.show(view({ history: [TEAL] }));
      assert.deepEqual(
        (await page.snapshot()).rows.map((row) => row.codes[0].text),
        [TEAL.hex],
      );
    });
  });
});

describe("copying a code", () => {
  const TOAST_MS = 1400;

  async function clickCode(page, row, index) {
    await page.page.click(`#history li:nth-child(${row}) .codes > button:nth-child(${index})`);
    await page.drain();
  }

  it("copies the code shown, then shows the toast until 1400 ms have passed", async () => {
    await withPage({ clock: true }, async (page) => {
      await page.show(view({ format: "hsl", history: [ORANGE] }));
      await clickCode(page, 1, 3);
      assert.deepEqual(await page.commandsSinceStart(), [{ cmd: "copy_text", args: { text: ORANGE.rgb } }]);
      assert.deepEqual((await page.snapshot()).toast, { text: `Copied ${ORANGE.rgb}`, visible: true });
      await page.page.clock.runFor(TOAST_MS - 1);
      assert.equal((await page.snapshot()).toast.visible, true);
      await page.page.clock.runFor(1);
      // Faded out, the text stays.
      assert.deepEqual((await page.snapshot()).toast, { text: `Copied ${ORANGE.rgb}`, visible: false });
    });
  });

  it("restarts the toast time with a second copy one second later", async () => {
    await withPage({ clock: true }, async (page) => {
      await page.show(view({ history: [ORANGE, TEAL] }));
      await clickCode(page, 1, 1);
      await page.page.clock.runFor(1000);
      await clickCode(page, 2, 2);
      assert.deepEqual((await page.snapshot()).toast, { text: `Copied ${TEAL.rgb}`, visible: true });
      await page.page.clock.runFor(TOAST_MS - 1);
      assert.equal((await page.snapshot()).toast.visible, true);
      await page.page.clock.runFor(1);
      assert.equal((await page.snapshot()).toast.visible, false);
    });
  });

  it("shows nothing for a rejected copy", async () => {
    await withPage({ clock: true, replies: { copy_text: { reject: "no clipboard" } } }, async (page) => {
      await page.show(view({ history: [ORANGE] }));
      await clickCode(page, 1, 1);
      assert.deepEqual(await page.commandsSinceStart(), [{ cmd: "copy_text", args: { text: ORANGE.hex } }]);
      assert.deepEqual((await page.snapshot()).toast, { text: "", visible: false });
    });
  });

  it("leaves a shown toast and its timer alone when a later copy is rejected", async () => {
    await withPage({ clock: true }, async (page) => {
      await page.show(view({ history: [ORANGE, TEAL] }));
      await clickCode(page, 1, 1);
      await page.page.clock.runFor(1000);
      await page.setReply("copy_text", { reject: "no clipboard" });
      await clickCode(page, 2, 1);
      assert.deepEqual((await page.snapshot()).toast, { text: `Copied ${ORANGE.hex}`, visible: true });
      await page.page.clock.runFor(TOAST_MS - 1000);
      assert.equal((await page.snapshot()).toast.visible, false);
    });
  });
});
