/* The signed-in user's downloads: download again (the client opens its saved copy when it
 * has one) or delete (the client deletes the record on the store, the saved file and its
 * own entry, then reloads this page). */
(function () {
  'use strict';

  var Store = window.LumatStore;
  var Bridge = window.LumatBridge;
  var esc = Store.escapeHtml;
  var categoryNames = { ppt: 'PPT模板', word: 'Word模板', excel: 'Excel表格', contract: '合同范本', ad: '广告设计' };

  function empty(title, text, action, handler) {
    document.getElementById('empty').hidden = false;
    document.getElementById('empty-title').textContent = title;
    document.getElementById('empty-text').textContent = text;
    var button = document.getElementById('empty-action');
    button.textContent = action;
    button.onclick = handler;
  }

  function rowHtml(t) {
    return '<div class="row" data-id="' + t.id + '">' +
      '<div class="mini"><img src="' + esc(t.thumb) + '" alt="" loading="lazy"></div>' +
      '<div class="body"><h3 title="' + esc(t.title) + '">' + esc(t.title) + '</h3>' +
      '<p><span class="ext ' + t.ext + '">' + t.ext.toUpperCase() + '</span>' +
      '<span>' + (categoryNames[t.cat] || '') + '</span><span>下载于 ' + esc(t.time) + '</span>' +
      (t.vip ? '<span class="chip-vip">VIP</span>' : '') + '</p></div>' +
      '<div class="actions"><button class="btn btn-primary" data-act="down">再次下载</button>' +
      '<button class="btn btn-danger" data-act="delete">删除</button></div></div>';
  }

  function load() {
    return Store.api('/client/api/downloads').then(function (r) {
      var rows = document.getElementById('rows');
      document.getElementById('empty').hidden = true;
      if (r.code === -1) {
        rows.hidden = true;
        empty('登录后查看下载记录', '下载过的模板会保存在这里，方便再次打开', '立即登录', function () {
          Bridge.send({ action: 'showlogin' });
        });
        return;
      }
      var list = r.code === 1 ? r.data : [];
      var byId = {};
      list.forEach(function (t) { byId[t.id] = t; });
      document.getElementById('count').textContent = '共 ' + list.length + ' 条记录';
      rows.hidden = list.length === 0;
      rows.innerHTML = list.map(rowHtml).join('');
      rows.onclick = function (event) {
        var button = event.target.closest('[data-act]');
        var row = event.target.closest('.row');
        if (!button || !row) return;
        var t = byId[row.getAttribute('data-id')];
        if (button.getAttribute('data-act') === 'down') {
          Store.download(t);
        } else {
          Bridge.send({ action: 'deletedoc', id: t.id });
        }
      };
      if (!list.length) {
        empty('还没有下载记录', '挑选一个喜欢的模板开始吧', '去逛逛', function () {
          location.href = '/ppt.html';
        });
      }
    });
  }

  Store.wireSearch();
  Store.refreshUser().then(load).then(Store.ready);
})();
