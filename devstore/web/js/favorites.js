/* The signed-in user's favorites. */
(function () {
  'use strict';

  var Store = window.LumatStore;
  var Bridge = window.LumatBridge;

  function empty(title, text, action, handler) {
    document.getElementById('empty').hidden = false;
    document.getElementById('empty-title').textContent = title;
    document.getElementById('empty-text').textContent = text;
    var button = document.getElementById('empty-action');
    button.textContent = action;
    button.onclick = handler;
  }

  function load() {
    return Store.api('/client/api/favorites').then(function (r) {
      var grid = document.getElementById('grid');
      document.getElementById('empty').hidden = true;
      if (r.code === -1) {
        grid.innerHTML = '';
        empty('登录后查看收藏', '收藏喜欢的模板，随时回来下载', '立即登录', function () {
          Bridge.send({ action: 'showlogin' });
        });
        return;
      }
      var list = r.code === 1 ? r.data : [];
      document.getElementById('count').textContent = '共 ' + list.length + ' 个模板';
      Store.renderCards(grid, list);
      if (!list.length) {
        empty('还没有收藏模板', '在模板卡片上点击 ♡ 即可收藏', '去逛逛', function () {
          location.href = '/ppt.html';
        });
      }
    });
  }

  Store.wireSearch();
  document.addEventListener('lumat:favorites', load);
  Store.refreshUser().then(load).then(Store.ready);
})();
