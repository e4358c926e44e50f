/* Shared by the test pages: the page list and a status line. */
var SxTestPages = [
  ["animate.html", "Animation"], ["animate2.html", "Animation with a canvas"],
  ["controls.html", "Form controls"], ["api_test.html", "API browser"],
  ["dialog.html", "Dialogs"], ["ruler.html", "Ruler"], ["edit_test.html", "Text editing"]
];
function sxStatus(text) {
  var line = document.getElementById("status");
  if (line) { line.textContent = text; }
}
function sxPageList(into) {
  var list = document.getElementById(into);
  if (!list) { return; }
  SxTestPages.forEach(function (page) {
    var item = document.createElement("li");
    var link = document.createElement("a");
    link.href = page[0];
    link.textContent = page[1];
    item.appendChild(link);
    list.appendChild(item);
  });
}
