// Test-only: clicks the row of the message named by ?open= once the list shows.
(function () {
  var uid = window.__openAfterStart;
  if (!uid) return;
  var tries = 0;
  var timer = setInterval(function () {
    tries++;
    var rows = document.querySelectorAll('[role="listitem"]');
    var want = new URLSearchParams(location.search).get("row");
    var index = want ? Number(want) : 0;
    if (rows.length > index) {
      rows[index].click();
      clearInterval(timer);
    }
    if (tries > 100) clearInterval(timer);
  }, 100);
})();
// Test-only: ?press=<accessible name> presses that button once the screen is up.
(function () {
  var name = new URLSearchParams(location.search).get("press");
  if (!name) return;
  var tries = 0;
  var timer = setInterval(function () {
    tries++;
    var all = document.querySelectorAll("button, [role=tab]");
    for (var i = 0; i < all.length; i++) {
      var b = all[i];
      var label = b.getAttribute("aria-label") || b.textContent.trim();
      if (label === name || label === name + name) {
        b.click();
        clearInterval(timer);
        return;
      }
    }
    if (tries > 100) clearInterval(timer);
  }, 150);
})();
// Test-only: ?search=<text> types the text into the search box and presses Enter.
(function () {
  var text = new URLSearchParams(location.search).get("search");
  if (!text) return;
  var tries = 0;
  var timer = setInterval(function () {
    tries++;
    var box = document.querySelector('input[type="search"], [role="searchbox"]');
    if (box) {
      clearInterval(timer);
      var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(box, text);
      box.dispatchEvent(new Event("input", { bubbles: true }));
      setTimeout(function () {
        box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      }, 100);
    }
    if (tries > 100) clearInterval(timer);
  }, 150);
})();
