// The page's layout at the smallest window, its themes, and screenshots of both.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { startPageServer, launchBrowser, openPage, MIN_WINDOW, DEFAULT_WINDOW, ARTIFACTS } from "./harness.mjs";
import { view, entry, longHistory } from "./views.mjs";

let server;
let browser;

before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function withPage(options, body) {
  const page = await openPage(browser, server.origin, { viewport: MIN_WINDOW, ...options });
  try {
    await body(page);
    assert.deepEqual(await page.faults(), []);
  } finally {
    await page.close();
  }
}

function rectOf(page, selector) {
  return page.page.$eval(selector, (element) => {
    const { x, y, width, height, top, bottom, left, right } = element.getBoundingClientRect();
    return { x, y, width, height, top, bottom, left, right };
  });
}

describe("header", () => {
  // The badge shows the shortcut the Linux way, "Alt+Shift+C" (views.mjs).
  it("keeps the pick button's label and the shortcut badge side by side on one line", async () => {
    const measure = (page) =>
      page.page.evaluate(() => {
        const box = (element) => {
          const { top, bottom, left, right, height } = element.getBoundingClientRect();
          return { top, bottom, left, right, height };
        };
        const button = document.getElementById("pick");
        const badge = document.getElementById("shortcut");
        // The height of one line of the badge, from the same badge holding one letter.
        const text = badge.textContent;
        badge.textContent = "C";
        const oneLine = badge.getBoundingClientRect().height;
        badge.textContent = text;
        return { button: box(button), label: box(button.querySelector("span")), badge: box(badge), oneLine };
      });
    const sizes = {};
    for (const window of [DEFAULT_WINDOW, MIN_WINDOW]) {
      const name = `${window.width}x${window.height}`;
      await withPage({ viewport: window }, async (page) => {
        await page.show(view());
        const { button, label, badge, oneLine } = await measure(page);
        assert.equal(badge.height, oneLine, `${name}: the badge on one line`);
        assert.ok(label.right + 10 <= badge.left, `${name}: the badge right of the label, 10 px apart`);
        assert.ok(label.left >= button.left + 16 && badge.right <= button.right - 16, `${name}: both inside the padding`);
        assert.ok(Math.abs((label.top + label.bottom) / 2 - (badge.top + badge.bottom) / 2) <= 1, `${name}: centred in one row`);
        sizes[name] = { button: button.height, label: label.height, badge: badge.height };
      });
    }
    const [atDefault, atMinimum] = Object.values(sizes);
    assert.deepEqual(atMinimum, atDefault, "the same heights at the smallest window");
  });
});

describe("footer", () => {
  it("keeps a long e-mail address on one line, cut with an ellipsis, beside full-size buttons", async () => {
    await withPage({}, async (page) => {
      const measure = () =>
        page.page.evaluate(() => {
          const email = document.getElementById("email");
          const width = (id) => document.getElementById(id).getBoundingClientRect().width;
          return {
            emailHeight: email.getBoundingClientRect().height,
            overflows: email.scrollWidth > email.clientWidth,
            textOverflow: getComputedStyle(email).textOverflow,
            dashboard: width("dashboard"),
            signOut: width("sign-out"),
            footerHeight: document.getElementById("account").getBoundingClientRect().height,
          };
        });
      await page.show(view({ account: { state: "signedIn", email: "ann@example.com", waiting: 3 } }));
      const short = await measure();
      assert.equal(short.overflows, false);
      await page.show(
        // Hyphens give the line breaker places to wrap at.
        view({ account: { state: "signedIn", email: `${"someone-with-a-long-name-".repeat(4)}x@example.com`, waiting: 3 } }),
      );
      const long = await measure();
      assert.equal(long.overflows, true);
      assert.equal(long.textOverflow, "ellipsis");
      assert.deepEqual(
        { emailHeight: long.emailHeight, dashboard: long.dashboard, signOut: long.signOut, footerHeight: long.footerHeight },
        { emailHeight: short.emailHeight, dashboard: short.dashboard, signOut: short.signOut, footerHeight: short.footerHeight },
      );
    });
  });

  const STATES = ["signedOut", "signingIn", "signedIn", "unknown"];
  const PANEL_IDS = { signedOut: "signed-out", signingIn: "signing-in", signedIn: "signed-in" };

  it("never displays a hidden panel or line, whatever the flex layout says", async () => {
    await withPage({}, async (page) => {
      for (const state of STATES) {
        await page.show(view({ shortcutOk: false, account: { state, problem: null } }));
        const displays = await page.page.evaluate(
          (ids) => Object.fromEntries(ids.map((id) => [id, getComputedStyle(document.getElementById(id)).display])),
          [...Object.values(PANEL_IDS), "account-problem", "shortcut", "clear"],
        );
        const expected = Object.fromEntries(
          Object.entries(PANEL_IDS).map(([panelState, id]) => [id, panelState === state ? "flex" : "none"]),
        );
        assert.deepEqual(displays, { ...expected, "account-problem": "none", shortcut: "none", clear: "none" }, state);
      }
    });
  });
});

describe("history rows", () => {
  const overlong = { id: 4, hex: "#ABCDEF", rgb: "rgb(".padEnd(60, "9") + ")", hsl: "hsl(".padEnd(60, "8") + ")", pickedAt: 1 };
  // At the default size the two other codes share the line below the current
  // one; at the minimum size they wrap as their widths need (null: either).
  const ROWS = [
    { window: DEFAULT_WINDOW, format: "hex", entry: entry(1, [18, 52, 86]), shareLine: true },
    { window: DEFAULT_WINDOW, format: "rgb", entry: entry(3, [255, 255, 255]), shareLine: true },
    { window: DEFAULT_WINDOW, format: "hsl", entry: entry(2, [254, 255, 253]), shareLine: true },
    { window: MIN_WINDOW, format: "hex", entry: entry(1, [18, 52, 86]), shareLine: null },
    { window: MIN_WINDOW, format: "hsl", entry: entry(2, [254, 255, 253]), shareLine: null },
    { window: MIN_WINDOW, format: "rgb", entry: overlong, shareLine: false },
  ];

  it("gives the current code a line of its own and never shrinks swatch or remove button", async () => {
    for (const { window, format, entry: e, shareLine } of ROWS) {
      const name = `${window.width}x${window.height} ${format} ${e.hex}`;
      await withPage({ viewport: window }, async (page) => {
        await page.show(view({ format, history: [e] }));
        const row = await page.page.evaluate(() => {
          const box = (element) => {
            const { top, left, width, height } = element.getBoundingClientRect();
            return { top, left, width, height };
          };
          const li = document.querySelector("#history li");
          return {
            codes: Array.from(li.querySelectorAll(".code"), box),
            swatch: box(li.querySelector(".swatch")),
            remove: box(li.querySelector(".remove")),
          };
        });
        const [current, second, third] = row.codes;
        assert.ok(current.top + current.height <= second.top, `${name}: second code below the current one`);
        assert.ok(current.top + current.height <= third.top, `${name}: third code below the current one`);
        assert.equal(second.left, current.left, `${name}: codes aligned on the left`);
        if (shareLine !== null) assert.equal(second.top === third.top, shareLine, `${name}: the other two share a line`);
        assert.deepEqual([row.swatch.width, row.swatch.height], [40, 40], `${name}: swatch`);
        assert.deepEqual([row.remove.width, row.remove.height], [24, 24], `${name}: remove button`);
      });
    }
  });

  it("shows the remove button only on row hover or keyboard focus, yet it always takes clicks", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ history: [entry(5, [10, 20, 30])] }));
      const opacity = () => page.page.$eval(".remove", (element) => getComputedStyle(element).opacity);
      await page.page.mouse.move(0, 0);
      assert.equal(await opacity(), "0");

      const remove = await rectOf(page, ".remove");
      const hit = await page.page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.className,
        [remove.x + remove.width / 2, remove.y + remove.height / 2],
      );
      assert.equal(hit, "remove");

      await page.page.hover("#history li .swatch");
      assert.equal(await opacity(), "1");
      await page.page.mouse.move(0, 0);
      assert.equal(await opacity(), "0");

      // Focus from a mouse click does not keep it visible once the pointer leaves.
      await page.page.click(".remove");
      assert.deepEqual(await page.commandsSinceStart(), [{ cmd: "remove_entry", args: { id: 5 } }]);
      await page.page.mouse.move(0, 0);
      assert.equal(await page.page.evaluate(() => document.activeElement.className), "remove");
      assert.equal(await opacity(), "0");

      // Walk the keyboard focus from the top of the page to the remove button.
      await page.page.mouse.click(0, 0);
      for (let step = 0; step < 20; step += 1) {
        await page.page.keyboard.press("Tab");
        if (await page.page.evaluate(() => document.activeElement.classList.contains("remove"))) break;
      }
      assert.equal(await page.page.evaluate(() => document.activeElement.className), "remove");
      assert.equal(await opacity(), "1");
    });
  });
});

describe("window", () => {
  it("scrolls a long history inside the main area while pick button and footer stay in view", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ account: { state: "signedOut" }, history: longHistory(200) }));
      const frame = async () => ({
        pick: await rectOf(page, "#pick"),
        footer: await rectOf(page, "#account"),
      });
      const start = await frame();
      const scroll = await page.page.$eval("main", (main) => ({
        overflows: main.scrollHeight > main.clientHeight,
        pageOverflows: document.scrollingElement.scrollHeight > window.innerHeight,
      }));
      assert.deepEqual(scroll, { overflows: true, pageOverflows: false });
      assert.ok(start.pick.top >= 0 && start.pick.bottom <= MIN_WINDOW.height, "pick button in view");
      assert.equal(start.footer.bottom, MIN_WINDOW.height, "footer at the window's bottom");

      await page.page.$eval("main", (main) => main.scrollTo(0, main.scrollHeight));
      const last = await rectOf(page, "#history li:last-child");
      const main = await rectOf(page, "main");
      assert.ok(last.bottom <= main.bottom && last.top >= main.top, "last row reachable inside main");
      assert.deepEqual(await frame(), start);
    });
  });

  it("lets clicks through the toast to the code button beneath it", async () => {
    await withPage({}, async (page) => {
      await page.show(view({ format: "hsl", history: longHistory(12) }));
      await page.page.click("#history li:first-child .code.main");
      await page.drain();
      // Wait out the fade-in so the toast has its final place.
      await page.page.waitForFunction(() => getComputedStyle(document.getElementById("toast")).opacity === "1");
      const toast = await rectOf(page, "#toast");
      const target = await page.page.evaluate((t) => {
        for (const button of document.querySelectorAll("#history .code")) {
          const b = button.getBoundingClientRect();
          const left = Math.max(b.left, t.left);
          const right = Math.min(b.right, t.right);
          const top = Math.max(b.top, t.top);
          const bottom = Math.min(b.bottom, t.bottom);
          if (right - left >= 2 && bottom - top >= 2) return { x: (left + right) / 2, y: (top + bottom) / 2, text: button.textContent };
        }
        return null;
      }, toast);
      assert.ok(target, "some code button lies under the toast");
      const hit = await page.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent, [target.x, target.y]);
      assert.equal(hit, target.text);

      await page.page.mouse.click(target.x, target.y);
      const calls = await page.commandsSinceStart();
      assert.deepEqual(calls.at(-1), { cmd: "copy_text", args: { text: target.text } });
    });
  });

  it("keeps a long toast on one line within the window less 32 px", async () => {
    const longCode = `hsl(${"1".repeat(120)})`;
    await withPage({}, async (page) => {
      await page.show(view({ format: "hsl", history: [{ id: 1, hex: "#000000", rgb: "rgb(0, 0, 0)", hsl: longCode, pickedAt: 1 }] }));
      await page.page.$eval("#history .codes", (codes) => codes.firstElementChild.click());
      await page.drain();
      const toast = await page.page.$eval("#toast", (element) => ({
        text: element.textContent,
        width: element.getBoundingClientRect().width,
        cut: element.scrollWidth > element.clientWidth,
        textOverflow: getComputedStyle(element).textOverflow,
      }));
      assert.equal(toast.text, `Copied ${longCode}`);
      assert.ok(toast.width <= MIN_WINDOW.width - 32, `toast width ${toast.width}`);
      assert.equal(toast.cut, true);
      assert.equal(toast.textOverflow, "ellipsis");
      const short = await page.page.evaluate(() => {
        const toast = document.getElementById("toast");
        const saved = toast.textContent;
        toast.textContent = "Copied #000000";
        const height = toast.getBoundingClientRect().height;
        toast.textContent = saved;
        return height;
      });
      assert.equal((await rectOf(page, "#toast")).height, short, "one line high");
    });
  });
});

describe("themes", () => {
  const THEMES = {
    light: { "--bg": "#f6f6f7", "--panel": "#fff", "--text": "#17171a", "--muted": "#6b6b76", "--line": "#e3e3e8", "--accent": "#5b4bff", "--accent-text": "#fff" },
    dark: { "--bg": "#18181b", "--panel": "#222226", "--text": "#f2f2f4", "--muted": "#9c9ca8", "--line": "#34343a", "--accent": "#8275ff", "--accent-text": "#111114" },
  };
  const BODY_BACKGROUND = { light: "rgb(246, 246, 247)", dark: "rgb(24, 24, 27)" };

  const withHistory = view({
    format: "rgb",
    account: { state: "signedIn", email: "ann@example.com", waiting: 2, problem: "The cloud service did not answer." },
    history: [entry(3, [91, 75, 255]), entry(2, [255, 196, 0]), entry(1, [24, 160, 88])],
  });
  const SCREENS = { empty: view(), history: withHistory };

  it("follows the system's appearance live and draws both themes", async () => {
    await withPage({ viewport: DEFAULT_WINDOW }, async (page) => {
      // Switch back and forth on the same loaded page.
      for (const scheme of ["light", "dark", "light", "dark"]) {
        await page.page.emulateMedia({ colorScheme: scheme });
        const seen = await page.page.evaluate((names) => {
          const root = getComputedStyle(document.documentElement);
          return {
            properties: Object.fromEntries(names.map((name) => [name, root.getPropertyValue(name).trim()])),
            body: getComputedStyle(document.body).backgroundColor,
          };
        }, Object.keys(THEMES[scheme]));
        assert.deepEqual(seen, { properties: THEMES[scheme], body: BODY_BACKGROUND[scheme] }, scheme);
      }
      for (const scheme of ["light", "dark"]) {
        await page.page.emulateMedia({ colorScheme: scheme });
        for (const [name, shown] of Object.entries(SCREENS)) {
          await page.show(shown);
          await page.page.screenshot({ path: path.join(ARTIFACTS, `${scheme}-${name}.png`) });
        }
      }
    });
  });
});
