// Shared set-up of the page tests and the render benchmark: a static server
// for the real page files, headless Chromium, and a page with the bridge double.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installBridgeDouble } from "./bridge-double.mjs";

export const REPO_ROOT = fileURLToPath(new URL("../../", import.meta.url));
export const PAGE_ROOT = path.join(REPO_ROOT, "page");
export const ARTIFACTS = path.join(REPO_ROOT, "artifacts", "page");

export const MIN_WINDOW = { width: 340, height: 420 };
export const DEFAULT_WINDOW = { width: 380, height: 560 };

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// The page must load only its own files and carry no inline script or style;
// this policy turns any breach into a reported violation.
const PAGE_POLICY = "default-src 'self'";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function startPageServer() {
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://127.0.0.1");
    if (pathname === "/favicon.ico") {
      // Asked for by the browser itself, not by the page.
      response.writeHead(204).end();
      return;
    }
    const file = path.join(PAGE_ROOT, path.normalize(decodeURIComponent(pathname)));
    const type = CONTENT_TYPES[path.extname(file)];
    if (!type || !file.startsWith(PAGE_ROOT + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response
        .writeHead(200, {
          "content-type": type,
          "content-security-policy": PAGE_POLICY,
          "cache-control": "no-store",
        })
        .end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// chromium.launch gives every browser a fresh temporary profile directory.
export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// One page in a context of its own. Options: replies (see the bridge double),
// viewport, colorScheme, clock (paused fake timers from before the page loads).
export async function openPage(browser, origin, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? DEFAULT_WINDOW,
    colorScheme: options.colorScheme ?? "light",
  });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console error: ${message.text()}`);
  });
  page.on("request", (request) => requests.push(new URL(request.url()).pathname));
  await page.addInitScript(installBridgeDouble, { replies: options.replies ?? {} });
  if (options.clock) {
    // Time stands still until a test moves it with page.clock.runFor.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(`${origin}/index.html`);
  return new PageUnderTest(context, page, errors, requests);
}

export class PageUnderTest {
  constructor(context, page, errors, requests) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.requests = requests;
  }

  // Delivers a view through the page's subscription; fails when the page
  // has no subscription that could receive it.
  async show(view) {
    const reached = await this.page.evaluate((v) => window.__zivqTest.emit(v), view);
    if (reached !== 1) throw new Error(`state-changed reached ${reached} subscriptions, expected 1`);
  }

  calls() {
    return this.page.evaluate(() => window.__zivqTest.calls());
  }

  // The commands sent after start-up (the subscription and get_view left out).
  async commandsSinceStart() {
    const calls = await this.calls();
    return calls.filter((call) => call.cmd !== "event|listen" && call.cmd !== "get_view");
  }

  setReply(command, rule) {
    return this.page.evaluate(([c, r]) => window.__zivqTest.setReply(c, r), [command, rule]);
  }

  settle(command, rule) {
    return this.page.evaluate(([c, r]) => window.__zivqTest.settle(c, r), [command, rule]);
  }

  drain() {
    return this.page.evaluate(() => window.__zivqTest.drain());
  }

  // Everything the page did wrong so far: uncaught errors, console errors,
  // unhandled rejections and policy violations.
  async faults() {
    await this.drain();
    const inPage = await this.page.evaluate(() => window.__zivqTest.faults());
    return [...this.errors, ...inPage];
  }

  // What a user sees of the page, in one plain record.
  snapshot() {
    return this.page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      const describeButton = (button) => ({
        text: button.textContent,
        className: button.className,
        title: button.title,
        type: button.type,
        label: button.getAttribute("aria-label"),
      });
      const rows = Array.from(byId("history").children, (row) => ({
        tag: row.tagName,
        swatch: getComputedStyle(row.querySelector(".swatch")).backgroundColor,
        codes: Array.from(row.querySelectorAll(".codes > button"), describeButton),
        remove: describeButton(row.querySelector(".remove")),
      }));
      return {
        shortcut: { text: byId("shortcut").textContent, hidden: byId("shortcut").hidden },
        warningHidden: byId("shortcut-warning").hidden,
        checked: Array.from(document.querySelectorAll(".format button"), (b) => b.getAttribute("aria-checked")),
        emptyHidden: byId("empty").hidden,
        clearHidden: byId("clear").hidden,
        panels: {
          signedOut: byId("signed-out").hidden,
          signingIn: byId("signing-in").hidden,
          signedIn: byId("signed-in").hidden,
        },
        email: byId("email").textContent,
        sync: byId("sync").textContent,
        problem: { text: byId("account-problem").textContent, hidden: byId("account-problem").hidden },
        rows,
        toast: { text: byId("toast").textContent, visible: byId("toast").classList.contains("visible") },
      };
    });
  }

  close() {
    return this.context.close();
  }
}
