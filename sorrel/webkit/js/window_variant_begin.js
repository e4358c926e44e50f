// The page-side API as properties of the window.
(function () {
var sxExport = function (name, make) {
    if (window[name] === undefined) {
        window[name] = make();
    }
    return window[name];
};
