// Filters the cards by name and sorts them by name or size inside their folders, in place. The
// page lists and downloads without it; it only shows the finder it drives.
(function () {
  var finder = document.querySelector('.finder');
  if (!finder) return;
  finder.hidden = false;
  var input = finder.querySelector('input');
  var buttons = Array.prototype.slice.call(finder.querySelectorAll('button'));
  var groups = Array.prototype.slice.call(document.querySelectorAll('section.files'));
  function cards(group) { return Array.prototype.slice.call(group.querySelectorAll('li.file-card')); }
  input.addEventListener('input', function () {
    var needle = input.value.trim().toLowerCase();
    groups.forEach(function (group) {
      var shown = 0;
      cards(group).forEach(function (card) {
        var hit = card.getAttribute('data-name').toLowerCase().indexOf(needle) >= 0;
        card.hidden = !hit;
        if (hit) shown += 1;
      });
      group.hidden = shown === 0;
    });
  });
  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      var key = button.getAttribute('data-sort');
      buttons.forEach(function (other) { other.setAttribute('aria-pressed', String(other === button)); });
      groups.forEach(function (group) {
        var list = group.querySelector('ul');
        cards(group).sort(function (a, b) {
          if (key === 'size') return Number(b.getAttribute('data-size')) - Number(a.getAttribute('data-size'));
          var x = a.getAttribute('data-name'), y = b.getAttribute('data-name');
          return x < y ? -1 : x > y ? 1 : 0;
        }).forEach(function (card) { list.appendChild(card); });
      });
    });
  });
})();
