// Exercises the command bridge from the page and reports every outcome to the
// test driver through the program command "report".
const bridge = window.__ZIVQ__;
const log = document.getElementById('log');

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: typeof error === 'string' ? error : String((error && error.message) || error) };
  }
}

function nextEvent(name) {
  return new Promise((resolve) => {
    const handler = bridge.transformCallback((event) => resolve(event));
    bridge.invoke('event|listen', { event: name, target: { kind: 'Any' }, handler }).then(
      (id) => (results.listenIds[name] = id),
      (error) => (results.listenIds[name] = { rejected: error }),
    );
  });
}

const results = { listenIds: {} };

async function main() {
  // Leaving the app's origin and opening windows are refused; the page stays.
  location.href = 'https://example.invalid/elsewhere';
  results.openedWindow = window.open('https://example.invalid/popup') !== null;
  results.bridgeFrozen = Object.isFrozen(bridge);
  results.echo = await outcome(bridge.invoke('echo', { text: 'héllo', n: 3, list: [1, null] }));
  results.noArgs = await outcome(bridge.invoke('echo'));
  results.failing = await outcome(bridge.invoke('fail', {}));
  results.unknown = await outcome(bridge.invoke('no_such_command', {}));
  results.badArgs = await outcome(bridge.invoke('echo', 5));
  results.answeredTwice = await outcome(bridge.invoke('answer_twice', {}));
  results.fromWorker = await outcome(bridge.invoke('answer_from_worker', { worker: true }));
  results.openNoHandler = await outcome(bridge.invoke('open', { url: 'zivq-no-handler-scheme://x' }));

  // Assets come with their content types (the module script runs and the
  // style sheet applies only with theirs); other paths are not found.
  results.documentType = document.contentType;
  results.styleApplied = getComputedStyle(document.body).backgroundColor;
  results.missingAsset = await fetch('/missing.txt').then(
    (response) => 'status ' + response.status,
    () => 'failed',
  );

  const workerEvent = nextEvent('state-changed');
  const pageEvent = nextEvent('page-ping');
  results.workerStarted = await outcome(bridge.invoke('emit_from_worker', {}));
  results.workerEvent = await workerEvent;
  results.emitted = await outcome(bridge.invoke('event|emit', { event: 'page-ping', payload: { from: 'page' } }));
  results.pageEvent = await pageEvent;
  // Deliveries keep their order, so by the time the last one arrives an
  // earlier one that should have been dropped would have arrived too.
  const seen = [];
  const listenTo = (name, label) =>
    bridge.invoke('event|listen', {
      event: name,
      target: { kind: 'Any' },
      handler: bridge.transformCallback((event) => seen.push(label + ':' + JSON.stringify(event.payload))),
    });
  const dropped = await listenTo('order', 'dropped');
  await listenTo('order', 'kept');
  results.unlisten = await outcome(bridge.invoke('event|unlisten', { event: 'order', eventId: dropped }));
  const last = new Promise((resolve) =>
    bridge.invoke('event|listen', { event: 'order', target: { kind: 'Any' }, handler: bridge.transformCallback(resolve, true) }),
  );
  await bridge.invoke('event|emit_to', { target: { kind: 'WebviewWindow', label: 'elsewhere' }, event: 'order', payload: 1 });
  await bridge.invoke('event|emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event: 'order', payload: 2 });
  await last;
  results.orderSeen = seen;

  results.badEventName = await outcome(
    bridge.invoke('event|listen', { event: 'no spaces', target: { kind: 'Any' }, handler: 1 }),
  );

  results.title = await outcome(bridge.invoke('window|title', {}));
  results.innerSize = await outcome(bridge.invoke('window|inner_size', {}));
  results.appVersion = await outcome(bridge.invoke('app|version', {}));
  results.grantedNotAvailable = await outcome(bridge.invoke('tray|get_by_id', { id: 'main' }));
  results.refused = {};
  for (const [cmd, args] of [
    ['clipboard|write_text', { text: 'from the page' }],
    ['window|close', {}],
    ['window|set_title', { value: 'changed' }],
    ['app|exit', { code: 3 }],
    ['opener|open_url', { url: 'https://example.com/' }],
    ['global-shortcut|register', { shortcut: 'Alt+Q' }],
  ]) {
    results.refused[cmd] = await outcome(bridge.invoke(cmd, args));
  }
  // A message without the run's key is refused.
  results.withoutKey = await outcome(
    window.webkit.messageHandlers.zivq.postMessage(JSON.stringify({ key: 'guess', cmd: 'echo', args: {} })),
  );
  results.copied = await outcome(bridge.invoke('copy', { text: 'zivq clipboard check' }));
  results.copiedWithNul = await outcome(bridge.invoke('copy', { text: 'a\u0000b' }));

  log.textContent = JSON.stringify(results, null, 2);
  await bridge.invoke('report', results);
}

main().catch((error) => bridge.invoke('report', { crashed: String(error) }));
