/* The customer-service page: a chat with the service desk's answers. */
(function () {
  'use strict';

  var messages = document.getElementById('messages');

  function add(text, mine) {
    var row = document.createElement('div');
    row.className = 'msg' + (mine ? ' me' : '');
    var p = document.createElement('p');
    p.textContent = text;
    row.appendChild(p);
    messages.appendChild(row);
    messages.scrollTop = messages.scrollHeight;
  }

  function ask(question) {
    add(question, true);
    fetch('/swordfish/ask', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ question: question })
    }).then(function (r) { return r.json(); }).then(function (r) {
      add(r.code === 1 ? r.data.answer : (r.msg || '客服暂时无法回答，请稍后再试'), false);
    }).catch(function () { add('网络连接失败，请稍后重试', false); });
  }

  document.getElementById('compose').onsubmit = function (event) {
    event.preventDefault();
    var input = document.getElementById('question');
    var text = input.value.trim();
    if (!text) return;
    input.value = '';
    ask(text);
  };
  document.querySelector('.faq').onclick = function (event) {
    if (event.target.tagName === 'BUTTON') ask(event.target.textContent);
  };
  document.documentElement.setAttribute('data-ready', '1');
})();
