$(function () {
  var box = $("#box"), step = 0;
  setInterval(function () {
    step = (step + 1) % 200;
    box.css("left", (step < 100 ? step : 200 - step) * 3 + "px");
  }, 16);
  sxStatus("animating");
});
