$(function () {
  var editor = $("#editor");
  function count() { $("#count").text(editor.val().length); }
  editor.on("input", count);
  count();
});
