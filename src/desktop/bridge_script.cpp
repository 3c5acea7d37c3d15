/*
 * Holds the page's bridge as JavaScript text and builds the short call that hands it one event.
 * Requests leave the page through fetch(); events come in through _dispatch, which finds the
 * handlers that listen() stored by event name and id.
 */
#include "desktop/bridge_script.h"

namespace varu::desktop {

// The guard at the top keeps the first bridge and its listeners if the script runs twice in a
// page. An answer with its own "ok" key is a success even when the value is null; otherwise "err"
// is thrown. Dispatch copies the handlers first, so one that unlistens can't disturb the loop, and
// an exception in one doesn't stop the rest.
const std::string& bridge_script() {
  static const std::string script = R"JS((function () {
  if (window.__VARU__) return;
  var listeners = new Map();
  var nextId = 1;
  function invoke(command, args) {
    var body = JSON.stringify(args === undefined ? {} : args);
    return fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body
    }).then(function (r) { return r.text(); }).then(function (text) {
      var answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function () {
      var set = listeners.get(event);
      if (set) set.delete(id);
    });
  }
  function once(event, handler) {
    var unlisten = null;
    var p = listen(event, function (e) { if (unlisten) unlisten(); handler(e); });
    return p.then(function (u) { unlisten = u; return u; });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (h) {
      try { h({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }
  function convertFileSrc(path, scheme) {
    return (scheme || 'asset') + '://localhost/' + encodeURIComponent(path);
  }
  Object.defineProperty(window, '__VARU__', {
    value: Object.freeze({ invoke: invoke, listen: listen, once: once, emit: emit,
                           convertFileSrc: convertFileSrc, _dispatch: dispatch }),
    writable: false, configurable: false
  });
})();
)JS";
  return script;
}

// Both arguments are pasted in as they are, so they must already be JSON: the texts "saved" (with
// its quotes) and {} give _dispatch("saved", {}). In a page without the bridge the script does
// nothing.
std::string dispatch_event_script(const std::string& event_json, const std::string& payload_json) {
  return "window.__VARU__ && window.__VARU__._dispatch(" + event_json + ", " + payload_json + ");";
}

}  // namespace varu::desktop
