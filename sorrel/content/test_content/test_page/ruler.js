$(function () {
  var canvas = document.getElementById("ruler"), context = canvas.getContext("2d");
  context.strokeStyle = "#333";
  for (var x = 0; x <= canvas.width; x += 10) {
    var tall = x % 100 === 0 ? 30 : (x % 50 === 0 ? 20 : 10);
    context.beginPath();
    context.moveTo(x + 0.5, 0);
    context.lineTo(x + 0.5, tall);
    context.stroke();
  }
  $(canvas).on("mousemove", function (event) {
    $("#position").text(Math.round(event.pageX - $(canvas).offset().left));
  });
});
