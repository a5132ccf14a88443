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

// A sealed recovery key (the key page after a reveal): the private key file
// the custodian chooses is read and used here only, with WebCrypto
// (RSA-OAEP, SHA-256); nothing of it or of the opened key is sent.
document.addEventListener("DOMContentLoaded", function () {
  var button = document.getElementById("abrir-sellada");
  if (!button) return;
  var sealed = document.getElementById("clave-sellada");
  var file = document.getElementById("clave-privada");
  var shown = document.getElementById("clave");
  var error = document.getElementById("clave-error");
  function bytes(base64) {
    var text = atob(base64.replace(/\s+/g, ""));
    var out = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }
  function fail(message) {
    shown.textContent = "";
    error.textContent = message;
  }
  button.addEventListener("click", function () {
    if (!file.files || file.files.length === 0) {
      fail("Elija el archivo de la clave privada.");
      return;
    }
    if (!window.crypto || !window.crypto.subtle) {
      fail("Este navegador no puede abrir la clave (hace falta HTTPS).");
      return;
    }
    file.files[0].text().then(function (pem) {
      var match = /-----BEGIN PRIVATE KEY-----([\s\S]+?)-----END PRIVATE KEY-----/.exec(pem);
      if (!match) throw new Error("pem");
      return crypto.subtle.importKey("pkcs8", bytes(match[1]),
          {name: "RSA-OAEP", hash: "SHA-256"}, false, ["decrypt"]);
    }).then(function (key) {
      return crypto.subtle.decrypt({name: "RSA-OAEP"}, key,
                                   bytes(sealed.value));
    }).then(function (plain) {
      error.textContent = "";
      shown.textContent = new TextDecoder().decode(plain);
    }).catch(function () {
      fail("No se pudo abrir la clave: el archivo no es una clave privada " +
           "PKCS#8 sin cifrar o no es la que selló esta clave.");
    });
  });
});
