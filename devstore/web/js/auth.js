/* The WeChat and QQ authorisation page, opened by the client's login dialog in its
 * browser window. The result goes back to the client as one JSON text:
 * {"result":1,"openid":...,"nickname":...,"errInfo":""} or {"result":0,...}. */
(function () {
  'use strict';

  var Bridge = window.LumatBridge;
  var box = document.getElementById('auth');
  var kind = box.getAttribute('data-kind');
  var wechat = kind === 'wechat';
  var nickname = document.getElementById('nickname');

  document.getElementById('logo').textContent = wechat ? '微' : 'Q';
  document.getElementById('scan-title').textContent = wechat ? '微信扫码登录' : 'QQ扫码登录';
  document.getElementById('scan-note').textContent = wechat ? '请使用微信扫一扫登录 Lumat模板'
                                                            : '请使用手机QQ扫一扫登录 Lumat模板';
  document.getElementById('code').innerHTML = window.LumatCode.svg(kind + Date.now());
  nickname.value = (wechat ? '微信用户' : 'QQ用户') + String(Math.floor(1000 + Math.random() * 9000));

  function finish(result) {
    Bridge.sendText(JSON.stringify(result));
  }

  document.getElementById('allow').onclick = function () {
    var name = nickname.value.trim();
    var error = document.getElementById('error');
    if (!name) {
      error.textContent = '请输入昵称';
      return;
    }
    this.disabled = true;
    var button = this;
    fetch('/index/index/authorize', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        kind: kind, nickname: name, adid: box.getAttribute('data-adid'),
        partner_id: box.getAttribute('data-partner'), machine_code: box.getAttribute('data-machine')
      })
    }).then(function (r) { return r.json(); }).then(function (result) {
      button.disabled = false;
      if (result.result !== 1) {
        error.textContent = result.errInfo || result.msg || '授权失败';
        return;
      }
      finish(result);
    }).catch(function () {
      button.disabled = false;
      error.textContent = '网络连接失败，请稍后重试';
    });
  };

  document.getElementById('deny').onclick = function () {
    finish({ result: 0, openid: '', nickname: '', errInfo: '用户取消了授权' });
  };
  document.documentElement.setAttribute('data-ready', '1');
})();
