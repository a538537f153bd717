/* Shared logic of the store pages: the signed-in user, template cards, downloads and
 * favorites. Every client command goes through LumatBridge. */
(function () {
  'use strict';

  var Bridge = window.LumatBridge;
  var state = { me: { logged_in: false }, favorites: {} };

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  function api(path, options) {
    options = options || {};
    return fetch(path, {
      method: options.method || 'GET',
      credentials: 'same-origin',
      headers: options.body ? { 'Content-Type': 'application/json' } : undefined,
      body: options.body ? JSON.stringify(options.body) : undefined
    }).then(function (r) {
      return r.json().catch(function () { return { code: 0, msg: '服务器返回了无法识别的内容' }; });
    }).catch(function () {
      return { code: 0, msg: '网络连接失败，请稍后重试' };
    });
  }

  var toastTimer = null;
  function toast(text) {
    var box = document.getElementById('toast');
    if (!box) {
      box = document.createElement('div');
      box.id = 'toast';
      box.className = 'toast';
      document.body.appendChild(box);
    }
    box.textContent = text;
    box.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { box.classList.remove('show'); }, 2600);
  }

  function formatCount(n) {
    if (n >= 10000) return (n / 10000).toFixed(1) + '万';
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  function thumbClass(cat) {
    if (cat === 'word' || cat === 'contract') return 'portrait';
    if (cat === 'excel') return 'sheet';
    if (cat === 'ad') return 'poster';
    return '';
  }

  function pagesText(t) {
    if (t.cat === 'ppt' || t.cat === 'ad') return t.pages + (t.cat === 'ad' ? '款' : '页');
    if (t.cat === 'excel') return t.pages + '个工作表';
    return t.pages + '页';
  }

  function cardHtml(t) {
    var badge = t.vip ? '<span class="badge vip">VIP</span>' : '<span class="badge free">免费</span>';
    var big = t.size_mb > 0 ? '<span class="badge big">' + t.size_mb + 'MB</span>' : '';
    var fav = state.favorites[t.id] ? ' on' : '';
    return '<article class="card" data-id="' + t.id + '">' +
      '<div class="thumb ' + thumbClass(t.cat) + '">' +
      '<img src="' + escapeHtml(t.thumb) + '" alt="" loading="lazy">' + badge + big +
      '<div class="overlay"><button class="btn btn-primary" data-act="down">立即下载</button></div>' +
      '<button class="fav' + fav + '" data-act="fav" title="收藏">' + (fav ? '♥' : '♡') + '</button>' +
      '</div><div class="meta"><h3 title="' + escapeHtml(t.title) + '">' + escapeHtml(t.title) + '</h3>' +
      '<div class="info"><span class="ext ' + t.ext + '">' + t.ext.toUpperCase() + '</span>' +
      '<span>' + pagesText(t) + '</span><span class="grow"></span>' +
      '<span>↓ ' + formatCount(t.downloads) + '</span></div></div></article>';
  }

  // Renders cards into a container and wires their buttons to the templates given.
  function renderCards(container, templates) {
    var byId = {};
    templates.forEach(function (t) { byId[t.id] = t; });
    container.innerHTML = templates.map(cardHtml).join('');
    container.onclick = function (event) {
      var button = event.target.closest('[data-act]');
      var card = event.target.closest('.card');
      if (!card) return;
      var t = byId[card.getAttribute('data-id')];
      if (!t) return;
      if (button && button.getAttribute('data-act') === 'fav') {
        toggleFavorite(t, button);
      } else {
        download(t);
      }
    };
  }

  // Asks the store for the file and hands it to the client: "down" with the address and
  // title, or "showlogin" / "showpay" when the store wants a login or a membership first.
  function download(t) {
    return api('/client/api/download?id=' + t.id, { method: 'POST' }).then(function (r) {
      if (r.code === 1) {
        if (r.msg && r.msg !== '开始下载') toast(r.msg);
        refreshUser();
        return Bridge.send({ action: 'down', url: r.data.url, title: r.data.title });
      }
      if (r.code === -1) return Bridge.send({ action: 'showlogin' });
      if (r.code === -2) {
        toast(r.msg);
        return Bridge.send({ action: 'showpay' });
      }
      return Bridge.send({ action: 'showmsg', text: r.msg || '下载失败，请稍后重试' });
    });
  }

  function toggleFavorite(t, button) {
    var on = !state.favorites[t.id];
    return api('/client/api/favorite?id=' + t.id + '&on=' + (on ? 1 : 0), { method: 'POST' }).then(function (r) {
      if (r.code === -1) return Bridge.send({ action: 'showlogin' });
      if (r.code !== 1) return toast(r.msg || '操作失败');
      if (on) state.favorites[t.id] = true; else delete state.favorites[t.id];
      if (button) {
        button.classList.toggle('on', on);
        button.textContent = on ? '♥' : '♡';
      }
      toast(r.msg);
      document.dispatchEvent(new CustomEvent('lumat:favorites'));
    });
  }

  function renderUser() {
    var slot = document.getElementById('user-slot');
    if (!slot) return;
    var me = state.me;
    if (!me.logged_in) {
      slot.innerHTML = '<span class="level">登录后可下载与收藏</span>' +
        '<button class="btn btn-primary" data-cmd="login">登录 / 注册</button>';
    } else {
      slot.innerHTML = '<img class="avatar" src="' + escapeHtml(me.avatar) + '" alt="">' +
        '<div><div class="name">' + escapeHtml(me.nickname) + '</div>' +
        '<div class="points">' + escapeHtml(me.level) + ' · 积分 ' + me.points + '</div></div>' +
        (me.vip ? '<span class="chip-vip">♛ VIP</span>'
                : '<button class="btn btn-gold" data-cmd="pay">开通VIP</button>');
    }
    slot.onclick = function (event) {
      var cmd = event.target.getAttribute('data-cmd');
      if (cmd === 'login') Bridge.send({ action: 'showlogin' });
      if (cmd === 'pay') Bridge.send({ action: 'showpay' });
    };
  }

  function refreshUser() {
    return api('/client/api/me').then(function (r) {
      state.me = r.code === 1 ? r.data : { logged_in: false };
      state.favorites = {};
      (state.me.favorites || []).forEach(function (id) { state.favorites[id] = true; });
      renderUser();
      return state.me;
    });
  }

  function wireSearch() {
    var form = document.getElementById('search');
    if (!form) return;
    form.onsubmit = function (event) {
      event.preventDefault();
      var word = form.querySelector('input').value.trim();
      location.href = '/client/index/lists/' + (word ? '?kw=' + encodeURIComponent(word) : '');
    };
  }

  // Pages mark themselves ready once drawn (screenshots wait for it).
  function ready() {
    document.documentElement.setAttribute('data-ready', '1');
  }

  window.LumatStore = {
    state: state,
    api: api,
    toast: toast,
    escapeHtml: escapeHtml,
    formatCount: formatCount,
    thumbClass: thumbClass,
    renderCards: renderCards,
    download: download,
    toggleFavorite: toggleFavorite,
    refreshUser: refreshUser,
    wireSearch: wireSearch,
    ready: ready
  };
})();
