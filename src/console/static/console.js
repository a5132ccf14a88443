// The console's only script, served from /static/console.js; every page
// works without it. A filter list marked data-auto-submit sends its form as
// soon as a value is chosen, sparing the click on "Filtrar".
"use strict";
document.addEventListener("DOMContentLoaded", function () {
  var fields = document.querySelectorAll("select[data-auto-submit]");
  Array.prototype.forEach.call(fields, function (field) {
    field.addEventListener("change", function () {
      if (field.form) field.form.submit();
    });
  });
});
