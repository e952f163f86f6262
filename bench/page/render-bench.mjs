// Time to draw a full 200-entry view in headless Chromium: the page's
// state-changed handler (render with its row rebuild) plus a forced layout,
// measured in the page with performance.now(). Goal: median under 16 ms.
//
// Uses the page tests' harness and their pinned playwright-core:
//   (cd tests/page && npm ci) && node bench/page/render-bench.mjs [rounds]
import {
  startPageServer,
  launchBrowser,
  openPage,
  DEFAULT_WINDOW,
} from "../../tests/page/harness.mjs";
import { view, longHistory } from "../../tests/page/views.mjs";

const ROUNDS = Number(process.argv[2] ?? 50);
const WARM_UP = 10;
const GOAL_MS = 16;
const ENTRIES = 200;

const server = await startPageServer();
const browser = await launchBrowser();
try {
  const page = await openPage(browser, server.origin, { viewport: DEFAULT_WINDOW });
  // Two views that differ in every row and in the current format, drawn in
  // turn, so no render can reuse what the previous one left.
  const views = [
    view({ format: "hex", account: { state: "signedIn", email: "ann@example.com", waiting: 12 }, history: longHistory(ENTRIES) }),
    view({ format: "hsl", account: { state: "signedIn", email: "ann@example.com", waiting: 11 }, history: longHistory(ENTRIES, 1000) }),
  ];
  const samples = await page.page.evaluate(
    async ({ views, rounds, warmUp }) => {
      const history = document.getElementById("history");
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const times = [];
      for (let round = 0; round < warmUp + rounds; round += 1) {
        await nextFrame();
        const start = performance.now();
        window.__zivqTest.emit(views[round % 2]);
        history.lastElementChild.getBoundingClientRect(); // forces style and layout
        const elapsed = performance.now() - start;
        if (history.children.length !== views[round % 2].history.length) throw new Error("view not drawn");
        if (round >= warmUp) times.push(elapsed);
      }
      return times;
    },
    { views, rounds: ROUNDS, warmUp: WARM_UP },
  );
  await page.close();

  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  const ms = (x) => x.toFixed(2);
  console.log(`render of a ${ENTRIES}-entry view with layout, ${ROUNDS} rounds after ${WARM_UP} warm-up`);
  console.log(`min ${ms(sorted[0])} ms  median ${ms(median)} ms  p90 ${ms(at(0.9))} ms  max ${ms(sorted.at(-1))} ms`);
  console.log(`goal: median under ${GOAL_MS} ms: ${median < GOAL_MS ? "met" : "NOT met"}`);
} finally {
  await browser.close();
  await server.close();
}
