// Checks for pages run in browser_host: each reports to window.testHost.
var kit = (function () {
  var kitMessages = /^(Invalid argument conversion |Too many arguments, expected |Error: Argument )/;
  function show(v) {
    if (typeof v === "string") return JSON.stringify(v);
    try { return String(v); } catch (e) { return "(unprintable)"; }
  }
  function report(ok, name, detail) {
    if (window.testHost) testHost.report(!!ok, name, detail || "");
  }
  function messageOf(e) {
    return (e && e.message !== undefined) ? e.message : String(e);
  }
  return {
    check: function (name, got, want) {
      report(got === want, name, got === want ? "" : "got " + show(got) + ", want " + show(want));
    },
    ok: function (name, value, detail) { report(value, name, value ? "" : (detail || "false")); },
    // fn must throw; want is the exact message, a RegExp, or "not-kit" for a failure that
    // carries none of the kit's argument messages.
    throws: function (name, fn, want) {
      var result;
      try {
        result = fn();
      } catch (e) {
        var m = messageOf(e);
        var ok = want instanceof RegExp ? want.test(m) : want === "not-kit" ? !kitMessages.test(m) : m === want;
        report(ok, name, ok ? "" : "message " + show(m) + ", want " + show(want));
        return;
      }
      report(false, name, "no exception, returned " + show(result));
    },
    log: function (text) { if (window.testHost) testHost.log(text); },
    done: function () { if (window.testHost) testHost.finish(); }
  };
})();
// Uncaught errors reach the host through the console, which counts them as failures.
