/* The page-to-client bridge. Inside the Lumat client, window.wke.call(text, param) hands
 * a command to the client and returns a Promise of its reply text. In a plain browser
 * there is no client: the pages then show the command they would have sent, so they can
 * be previewed and tested anywhere. */
(function () {
  'use strict';

  function hasClient() {
    return !!(window.wke && typeof window.wke.call === 'function');
  }

  var noticeTimer = null;

  function showPreview(text, extraHtml) {
    var box = document.getElementById('bridge-preview');
    if (!box) {
      box = document.createElement('div');
      box.id = 'bridge-preview';
      box.className = 'toast';
      document.body.appendChild(box);
    }
    var code = document.createElement('code');
    code.textContent = text;
    box.innerHTML = '客户端命令（浏览器预览）：';
    box.appendChild(code);
    if (extraHtml) box.insertAdjacentHTML('beforeend', extraHtml);
    box.classList.add('show');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { box.classList.remove('show'); }, 5000);
  }

  function call(text, param) {
    if (!hasClient()) return null;
    try {
      var reply = param === undefined ? window.wke.call(text) : window.wke.call(text, param);
      return Promise.resolve(reply);
    } catch (e) {
      return Promise.resolve('');
    }
  }

  // A store command: {action: "down" | "showlogin" | "showpay" | "deletedoc" | "showmsg", ...}
  function send(command) {
    var text = JSON.stringify(command);
    var sent = call(text);
    if (sent) return sent;
    var extra = '';
    if (command.action === 'down' && command.url) {
      extra = '<a href="' + encodeURI(command.url) + '">直接下载</a>';
    }
    showPreview(text, extra);
    return Promise.resolve('');
  }

  // A text handed back as it is (the login pages return their JSON result this way).
  function sendText(text) {
    var sent = call(text);
    if (sent) return sent;
    showPreview(text);
    return Promise.resolve('');
  }

  // A payment-window command: the word and its parameter ("SetWindowSize", "960,640").
  function payCommand(word, param) {
    var sent = call(word, param);
    if (sent) return sent;
    showPreview(word + ' ' + param);
    return Promise.resolve('');
  }

  window.LumatBridge = { hasClient: hasClient, send: send, sendText: sendText, payCommand: payCommand };
})();
