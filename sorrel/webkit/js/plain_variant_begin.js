// The page-side API as global variables, for hosts that wrap the text themselves.
var sx_core, sx_api_class, sx_api;
(function () {
var sxExport = function (name, make) {
    var current = name === 'sx_core' ? sx_core : name === 'sx_api_class' ? sx_api_class : sx_api;
    if (current === undefined) {
        current = make();
        if (name === 'sx_core') {
            sx_core = current;
        } else if (name === 'sx_api_class') {
            sx_api_class = current;
        } else {
            sx_api = current;
        }
    }
    return current;
};
