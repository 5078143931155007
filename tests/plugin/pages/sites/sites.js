// Shared by the pages of the site check. A page inside a frame reports to the page around it,
// which passes each report on to the test host.
var sites = {
  refused: "This site is not allowed to use the plug-in",
  // The query's parameters: ?listed=http://127.0.0.1:8001&frame=...
  param: function (name) {
    var match = new RegExp("[?&]" + name + "=([^&]*)").exec(location.search);
    return match ? decodeURIComponent(match[1]) : "";
  },
  // Reports from inside a frame go up as messages; the page around relays them.
  relayToParent: function () {
    if (window.parent === window || window.testHost) return;
    var post = function (kind, args) { window.parent.postMessage(JSON.stringify({kind: kind, args: args}), "*"); };
    window.testHost = {
      report: function (ok, name, detail) { post("report", [ok, "frame: " + name, detail]); },
      log: function (text) { post("log", ["frame: " + text]); },
      finish: function () { post("finish", []); }
    };
  },
  relayFromFrames: function () {
    window.addEventListener("message", function (event) {
      var message = JSON.parse(event.data);
      if (!window.testHost) return;
      if (message.kind === "report") testHost.report(message.args[0], message.args[1], message.args[2]);
      if (message.kind === "log") testHost.log(message.args[0]);
      if (message.kind === "finish") testHost.finish();
    });
  }
};
sites.relayToParent();
