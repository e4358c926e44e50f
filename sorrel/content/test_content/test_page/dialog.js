$(function () {
  $("#open").on("click", function () { $("#dialog").prop("hidden", false); sxStatus("open"); });
  $("#close").on("click", function () { $("#dialog").prop("hidden", true); sxStatus("closed"); });
});
