$(function () {
  var canvas = document.getElementById("canvas"), context = canvas.getContext("2d"), t = 0;
  function frame() {
    t += 0.03;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = "#e4572e";
    context.beginPath();
    context.arc(160 + Math.cos(t) * 120, 80 + Math.sin(2 * t) * 50, 14, 0, 2 * Math.PI);
    context.fill();
    window.requestAnimationFrame(frame);
  }
  window.requestAnimationFrame(frame);
});
