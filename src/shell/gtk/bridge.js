// The page side of the shell's command bridge. The shell injects this file at
// document start as a function expression and calls it with the run's key.
(function (key) {
  'use strict';

  const channel =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zivq;
  const callbacks = new Map();
  let nextCallbackId = 1;

  // Rejections always carry a text.
  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args = {}) {
    if (!channel) return Promise.reject('the command bridge is not available');
    if (typeof cmd !== 'string') return Promise.reject('the command name must be a string');
    let message;
    try {
      message = JSON.stringify({ key, cmd, args: args === undefined || args === null ? {} : args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // The native side answers with the result as JSON text.
    return channel.postMessage(message).then(
      (reply) => JSON.parse(reply),
      (error) => Promise.reject(errorText(error)),
    );
  }

  function transformCallback(fn, once = false) {
    if (typeof fn !== 'function') throw new TypeError('transformCallback needs a function');
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  // Called by the native side with plain data; the payload arrives as JSON text.
  function deliverEvent(callbackId, event, eventId, payload) {
    const entry = callbacks.get(callbackId);
    if (!entry) return;
    if (entry.once) callbacks.delete(callbackId);
    entry.fn({ event, id: eventId, payload: JSON.parse(payload) });
  }

  const api = { invoke, transformCallback };
  Object.defineProperty(api, 'deliverEvent', { value: deliverEvent });
  Object.defineProperty(window, '__ZIVQ__', {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
  });
})
