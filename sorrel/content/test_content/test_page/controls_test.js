$(function () {
  $("#show").on("click", function () {
    sxStatus(ZT.utils.format("name {0}, checked {1}, choice {2}, range {3}", $("#name").val(),
                             $("#check").is(":checked"), $("#choice").val(), $("#range").val()));
  });
});
