// Lists the native API's paths: a GET of "handler_map" on the bridge.
$(function () {
  var request = new XMLHttpRequest();
  request.open("GET", "/sx_api/handler_map");
  request.onload = function () {
    var paths = [];
    try { paths = JSON.parse(request.responseText); } catch (e) { paths = []; }
    var list = $("#paths");
    // The map is {"name", "paths": [...]}; a bare list is taken as it is.
    var items = _.isArray(paths) ? paths : (paths && _.isArray(paths.paths) ? paths.paths : []);
    _.each(items, function (path) {
      $("<li>").text(path).appendTo(list);
    });
    sxStatus(ZT.utils.format("status {0}, {1} paths", request.status, list.children().length));
  };
  request.onerror = function () { sxStatus("the API did not answer"); };
  request.send();
});
