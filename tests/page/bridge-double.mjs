// Test double of the page-side interface that the shell injects before the
// page's scripts. It runs inside the page (installed with addInitScript), so it
// must not use anything from this module's scope.
//
// config.replies maps a command name to how its invokes are answered:
//   { resolve: value } | { reject: text } | { hold: true }
// Held invokes stay pending until the test settles them. Without a rule,
// "event|listen" resolves with an event id, "get_view" is held and every other
// command resolves with null.
export function installBridgeDouble(config) {
  const calls = [];
  const held = [];
  const callbacks = new Map();
  const subscriptions = [];
  const replies = new Map(Object.entries(config.replies ?? {}));
  // Faults that a page must never cause: unhandled rejections and loads that
  // the document's security policy refused.
  const faults = [];
  let nextCallbackId = 1;
  let nextEventId = 1;

  window.addEventListener("unhandledrejection", (event) => {
    faults.push(`unhandled rejection: ${String(event.reason)}`);
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    faults.push(`refused by policy: ${event.violatedDirective} ${event.blockedURI}`);
  });

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function ruleFor(command) {
    if (replies.has(command)) return replies.get(command);
    if (command === "get_view") return { hold: true };
    return { resolve: null };
  }

  function answer(call, rule, resolve, reject) {
    if ("reject" in rule) {
      reject(rule.reject);
      return;
    }
    if (call.cmd === "event|listen") {
      const eventId = nextEventId++;
      subscriptions.push({ event: call.args.event, handler: call.args.handler, eventId });
      resolve("resolve" in rule ? clone(rule.resolve) : eventId);
      return;
    }
    resolve(clone(rule.resolve));
  }

  window.__ZIVQ__ = {
    invoke(cmd, args = {}) {
      const call = { cmd, args: clone(args) };
      calls.push(call);
      return new Promise((resolve, reject) => {
        const rule = ruleFor(cmd);
        if (rule.hold) held.push({ call, resolve, reject });
        else answer(call, rule, resolve, reject);
      });
    },
    transformCallback(fn, once = false) {
      const id = nextCallbackId++;
      callbacks.set(id, { fn, once });
      return id;
    },
  };

  window.__zivqTest = {
    calls: () => clone(calls),
    faults: () => faults.slice(),
    setReply(command, rule) {
      replies.set(command, rule);
    },
    // Settles the oldest held invoke of a command with a rule as above.
    settle(command, rule) {
      const index = held.findIndex((entry) => entry.call.cmd === command);
      if (index < 0) throw new Error(`no held invoke of ${command}`);
      const [entry] = held.splice(index, 1);
      answer(entry.call, rule, entry.resolve, entry.reject);
    },
    // Delivers a view the way the native side does: through every callback
    // subscribed to "state-changed". Returns how many callbacks it reached.
    emit(view) {
      let reached = 0;
      for (const subscription of subscriptions) {
        if (subscription.event !== "state-changed") continue;
        const callback = callbacks.get(subscription.handler);
        if (!callback) continue;
        if (callback.once) callbacks.delete(subscription.handler);
        callback.fn({ event: "state-changed", id: subscription.eventId, payload: clone(view) });
        reached += 1;
      }
      return reached;
    },
    // Lets pending promise reactions and rejection reports run. Uses message
    // passing, which fake clocks leave alone.
    async drain() {
      for (let round = 0; round < 3; round += 1) {
        await new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      }
    },
  };
}
