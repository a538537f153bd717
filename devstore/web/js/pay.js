/* The membership payment pages. The web page shows a payment code for the chosen plan and
 * tells the client "PayResult 1" once the store sees the order paid; the partner page
 * hands the order to the payment partner's SDK through Pay360LY and waits for it. */
(function () {
  'use strict';

  var Bridge = window.LumatBridge;
  var body = document.body;
  var mode = body.getAttribute('data-mode');
  var userId = body.getAttribute('data-user');
  var plans = [];
  var current = { plan: null, order: null, method: 'wechat' };
  var pollTimer = null;
  var finished = false;

  function $(id) { return document.getElementById(id); }

  function api(path, method) {
    return fetch(path, { method: method || 'GET', credentials: 'same-origin' })
      .then(function (r) { return r.json(); })
      .catch(function () { return { code: 0, msg: '网络连接失败，请稍后重试' }; });
  }

  function yuan(fen) { return '¥' + (fen / 100).toFixed(2); }

  function notice(text) {
    $('notice').hidden = !text;
    $('notice').textContent = text || '';
  }

  var codeSvg = window.LumatCode.svg;

  function renderPlans() {
    $('plans').innerHTML = plans.map(function (p, i) {
      var origin = p.original_amount > p.amount ? yuan(p.original_amount) : '';
      return '<div class="plan' + (current.plan === p ? ' on' : '') + '" data-index="' + i + '">' +
        (p.recommended ? '<span class="tag">超值推荐</span>' : '') +
        '<h3>' + p.name + '</h3><div class="price">¥<b>' + (p.amount / 100) + '</b></div>' +
        '<div class="origin">' + origin + '</div><p>' + p.description + '</p></div>';
    }).join('');
    $('plans').onclick = function (event) {
      var card = event.target.closest('.plan');
      if (!card || finished) return;
      choose(plans[Number(card.getAttribute('data-index'))]);
    };
  }

  function choose(plan) {
    current.plan = plan;
    current.order = null;
    renderPlans();
    $('amount').textContent = yuan(plan.amount);
    if (mode === 'web') createWebOrder();
  }

  function createWebOrder() {
    clearInterval(pollTimer);
    $('simulate').disabled = true;
    $('qr-mask').hidden = false;
    $('qr-mask').textContent = '正在生成订单…';
    if (!userId) return;
    var plan = current.plan;
    api('/pay/api/order?user_id=' + encodeURIComponent(userId) + '&plan=' + plan.id +
        '&channel=web&method=' + current.method, 'POST').then(function (r) {
      if (plan !== current.plan) return;
      if (r.code !== 1) {
        $('qr-mask').textContent = r.msg || '下单失败，请重试';
        return;
      }
      current.order = r.data.order_no;
      $('qr').innerHTML = codeSvg(current.order);
      $('qr-mask').hidden = true;
      $('simulate').disabled = false;
      poll();
    });
  }

  function poll() {
    clearInterval(pollTimer);
    pollTimer = setInterval(function () {
      if (!current.order) return;
      api('/pay/api/order?order_no=' + encodeURIComponent(current.order)).then(function (r) {
        if (r.code === 1 && r.data.status === 'paid') succeed();
      });
    }, 1500);
  }

  function succeed() {
    if (finished) return;
    finished = true;
    clearInterval(pollTimer);
    $('success-text').textContent = current.plan.name + '已开通，感谢您的支持';
    $('success').hidden = false;
    // The client closes the window and congratulates the user.
    setTimeout(function () { Bridge.payCommand('PayResult', '1'); }, 1200);
  }

  function wireWeb() {
    $('methods').onclick = function (event) {
      var button = event.target.closest('.method');
      if (!button || finished) return;
      current.method = button.getAttribute('data-method');
      Array.prototype.forEach.call($('methods').children, function (b) { b.classList.toggle('on', b === button); });
      $('hint').textContent = current.method === 'wechat' ? '请使用微信扫一扫，扫描二维码完成支付'
                                                          : '请使用支付宝扫一扫，扫描二维码完成支付';
      if (current.plan) createWebOrder();
    };
    $('simulate').onclick = function () {
      if (!current.order) return;
      $('simulate').disabled = true;
      api('/pay/api/confirm?order_no=' + encodeURIComponent(current.order), 'POST').then(function (r) {
        if (r.code === 1 && r.data.status === 'paid') succeed();
        else $('simulate').disabled = false;
      });
    };
  }

  function wirePartner() {
    $('qr').innerHTML = codeSvg('360');
    $('pay360').onclick = function () {
      if (!userId || !current.plan || finished) return;
      if (typeof window.Pay360LY !== 'function') {
        notice('未检测到360支付组件，请在Lumat客户端中打开本页面');
        return;
      }
      var plan = current.plan;
      $('pay360').disabled = true;
      api('/pay/api/order?user_id=' + encodeURIComponent(userId) + '&plan=' + plan.id + '&channel=ly360', 'POST')
        .then(function (r) {
          if (r.code !== 1) throw new Error(r.msg || '下单失败');
          current.order = r.data.order_no;
          var order = { mchNo: current.order, goodsId: plan.id, goodsDes: 'Lumat模板' + plan.name,
                        goodsAttach: userId, payAmount: plan.amount };
          return Promise.resolve(window.Pay360LY(JSON.stringify(order)));
        })
        .then(function (text) {
          $('pay360').disabled = false;
          if (!text) {
            notice('360支付未能创建订单，请稍后重试');
            return;
          }
          var info = null;
          try { info = JSON.parse(text); } catch (e) { info = null; }
          $('result').textContent = info && info.payId ? '360支付单号：' + info.payId + '，请在360支付窗口中完成付款…'
                                                       : String(text);
          $('qr-mask').textContent = '等待支付结果…';
          poll();
        })
        .catch(function (error) {
          $('pay360').disabled = false;
          notice(error.message);
        });
    };
  }

  $('agreement').onclick = function () {
    Bridge.payCommand('OpenURL', body.getAttribute('data-agreement'));
  };

  Bridge.payCommand('SetWindowSize', '1058,700');
  if (mode === 'web') wireWeb(); else wirePartner();

  var loads = [api('/pay/api/plans').then(function (r) { plans = r.code === 1 ? r.data : []; })];
  if (userId) {
    loads.push(api('/pay/api/user?user_id=' + encodeURIComponent(userId)).then(function (r) {
      if (r.code !== 1) {
        notice(r.msg || '无法读取用户信息');
        userId = '';
        return;
      }
      $('avatar').src = r.data.avatar;
      $('nickname').textContent = r.data.nickname;
      $('level').textContent = r.data.vip ? r.data.level + ' · 到期 ' + r.data.vip_stop.slice(0, 10)
                                          : r.data.level + ' · 积分 ' + r.data.points;
      if (r.data.vip) $('sub').textContent = '续费后会员有效期将在当前到期时间上顺延';
    }));
  } else {
    notice('请先在客户端登录，再开通会员');
  }
  Promise.all(loads).then(function () {
    var recommended = plans.filter(function (p) { return p.recommended; })[0] || plans[0];
    if (recommended) choose(recommended);
    if (!userId) {
      if (mode === 'web') $('qr-mask').textContent = '登录后显示支付二维码';
      else $('pay360').disabled = true;
    }
    document.documentElement.setAttribute('data-ready', '1');
  });
})();
