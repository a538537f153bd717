/* The recommended page: the most downloaded templates of each category. */
(function () {
  'use strict';

  var Store = window.LumatStore;
  var Bridge = window.LumatBridge;
  var sections = [
    { cat: 'ppt', title: '热门PPT模板', note: '汇报、路演、答辩一步到位', link: '/ppt.html', count: 8 },
    { cat: 'word', title: '精选Word文档', note: '简历公文，格式规范', link: '/word.html', count: 6 },
    { cat: 'excel', title: '实用Excel表格', note: '公式内置，自动计算', link: '/excel.html', count: 8 },
    { cat: 'contract', title: '常用合同范本', note: '条款完整，放心签约', link: '/contract.html', count: 6 },
    { cat: 'ad', title: '广告设计', note: '海报宣传单，一键替换文字', link: '/list__1069__.html', count: 6 }
  ];

  function render(templates) {
    var box = document.getElementById('sections');
    box.innerHTML = '';
    sections.forEach(function (s) {
      var list = templates.filter(function (t) { return t.cat === s.cat; })
        .sort(function (a, b) { return b.downloads - a.downloads; })
        .slice(0, s.count);
      var section = document.createElement('section');
      section.className = 'section';
      var portrait = s.cat === 'word' || s.cat === 'contract' || s.cat === 'ad';
      section.innerHTML = '<div class="section-head"><h2>' + s.title + '</h2><span>' + s.note +
        '</span><a href="' + s.link + '">查看更多 →</a></div><div class="grid' +
        (portrait ? ' portrait' : '') + '"></div>';
      box.appendChild(section);
      Store.renderCards(section.querySelector('.grid'), list);
    });
  }

  var campaign = document.body.getAttribute('data-campaign');
  if (campaign) {
    document.getElementById('campaign').hidden = false;
    document.getElementById('campaign-text').textContent =
      '通过合作渠道 ' + campaign + ' 安装的用户，开通年度VIP立享3.3折优惠';
    document.getElementById('campaign').onclick = function (event) {
      if (event.target.getAttribute('data-cmd') === 'pay') Bridge.send({ action: 'showpay' });
    };
  }

  Store.wireSearch();
  Promise.all([Store.refreshUser(), Store.api('/client/api/templates?cat=all')]).then(function (results) {
    var r = results[1];
    var templates = r.code === 1 ? r.data : [];
    document.getElementById('stat-count').textContent = templates.length;
    render(templates);
    Store.ready();
  });
})();
