/* A category page (PPT, Word, Excel, contracts, ads) and the all-templates list with its
 * search: sub-category chips, sorting, the free filter and the card grid. */
(function () {
  'use strict';

  var Store = window.LumatStore;
  var cat = document.body.getAttribute('data-cat');
  var keyword = new URLSearchParams(location.search).get('kw') || '';
  var view = { sub: '', sort: 'hot', freeOnly: false };
  var templates = [];

  function render() {
    var list = templates.filter(function (t) {
      return (!view.sub || t.sub === view.sub) && (!view.freeOnly || !t.vip);
    });
    list.sort(function (a, b) {
      return view.sort === 'hot' ? b.downloads - a.downloads : b.id - a.id;
    });
    var grid = document.getElementById('grid');
    var portrait = cat === 'word' || cat === 'contract' || cat === 'ad';
    grid.className = 'grid' + (portrait ? ' portrait' : '');
    Store.renderCards(grid, list);
    document.getElementById('empty').hidden = list.length > 0;
  }

  function renderChips() {
    var counts = {};
    var order = [];
    templates.forEach(function (t) {
      if (!(t.sub in counts)) { counts[t.sub] = 0; order.push(t.sub); }
      counts[t.sub]++;
    });
    var chips = [{ sub: '', label: '全部', n: templates.length }].concat(order.map(function (s) {
      return { sub: s, label: s, n: counts[s] };
    }));
    var box = document.getElementById('chips');
    box.innerHTML = chips.map(function (c) {
      return '<button class="chip' + (c.sub === view.sub ? ' on' : '') + '" data-sub="' +
        Store.escapeHtml(c.sub) + '">' + Store.escapeHtml(c.label) + '<span class="n">' + c.n + '</span></button>';
    }).join('');
    box.onclick = function (event) {
      var chip = event.target.closest('.chip');
      if (!chip) return;
      view.sub = chip.getAttribute('data-sub');
      renderChips();
      render();
    };
  }

  function renderStats() {
    var free = templates.filter(function (t) { return !t.vip; }).length;
    var total = templates.reduce(function (sum, t) { return sum + t.downloads; }, 0);
    document.getElementById('stat-count').textContent = templates.length;
    document.getElementById('stat-free').textContent = free;
    document.getElementById('stat-downloads').textContent = Store.formatCount(total);
  }

  function wireSort() {
    var box = document.getElementById('sort');
    box.onclick = function (event) {
      var button = event.target.closest('button[data-sort]');
      if (!button) return;
      view.sort = button.getAttribute('data-sort');
      Array.prototype.forEach.call(box.querySelectorAll('button'), function (b) {
        b.classList.toggle('on', b === button);
      });
      render();
    };
    document.getElementById('free-only').onchange = function (event) {
      view.freeOnly = event.target.checked;
      render();
    };
  }

  function placeholders() {
    var grid = document.getElementById('grid');
    var html = '';
    for (var i = 0; i < 8; i++) html += '<div class="skeleton" style="height:240px"></div>';
    grid.innerHTML = html;
  }

  Store.wireSearch();
  wireSort();
  placeholders();
  if (keyword) {
    document.querySelector('#search input').value = keyword;
    document.getElementById('headline').textContent = '“' + keyword + '”的搜索结果';
  }
  var query = '/client/api/templates?cat=' + encodeURIComponent(cat) +
    (keyword ? '&kw=' + encodeURIComponent(keyword) : '');
  Promise.all([Store.refreshUser(), Store.api(query)]).then(function (results) {
    var r = results[1];
    templates = r.code === 1 ? r.data : [];
    if (r.code !== 1) Store.toast(r.msg || '模板加载失败');
    renderStats();
    renderChips();
    render();
    Store.ready();
  });
  document.addEventListener('lumat:favorites', function () {});
})();
