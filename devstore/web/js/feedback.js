/* The feedback form, shown in the client's browser window from its menu. */
(function () {
  'use strict';

  var kind = '功能建议';
  var content = document.getElementById('content');
  var form = document.getElementById('form');

  document.getElementById('kinds').onclick = function (event) {
    var button = event.target.closest('.kind');
    if (!button) return;
    kind = button.textContent;
    Array.prototype.forEach.call(this.children, function (b) { b.classList.toggle('on', b === button); });
  };
  content.oninput = function () {
    document.getElementById('count').textContent = content.value.length + ' / 1000';
  };
  document.getElementById('submit').onclick = function () {
    var text = content.value.trim();
    if (!text) {
      content.focus();
      content.placeholder = '请先填写反馈内容';
      return;
    }
    var button = this;
    button.disabled = true;
    fetch('/msg/submit?appid=' + encodeURIComponent(form.getAttribute('data-appid')), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: kind, content: text, contact: document.getElementById('contact').value.trim() })
    }).then(function (r) { return r.json(); }).then(function (r) {
      button.disabled = false;
      if (r.code === 1) {
        form.hidden = true;
        document.getElementById('thanks').hidden = false;
      } else {
        alert(r.msg || '提交失败，请稍后重试');
      }
    }).catch(function () {
      button.disabled = false;
      alert('网络连接失败，请稍后重试');
    });
  };
  document.documentElement.setAttribute('data-ready', '1');
})();
