/* Scan codes for the demo pages: finder squares in three corners and modules that follow
 * a seed text, so each order or login shows its own code. It encodes nothing: the demo
 * store has no payment or login provider to scan it. */
(function () {
  'use strict';

  function svg(seed) {
    var n = 25;
    var h = 2166136261;
    for (var i = 0; i < seed.length; i++) { h ^= seed.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; }
    function next() { h ^= h << 13; h >>>= 0; h ^= h >>> 17; h ^= h << 5; h >>>= 0; return h; }
    function finder(x, y) { return x < 8 && y < 8 || x >= n - 8 && y < 8 || x < 8 && y >= n - 8; }
    var cells = '';
    for (var y = 0; y < n; y++) {
      for (var x = 0; x < n; x++) {
        if (finder(x, y)) continue;
        if (next() % 100 < 47) cells += '<rect x="' + x + '" y="' + y + '" width="1" height="1"/>';
      }
    }
    function eye(x, y) {
      return '<rect x="' + x + '" y="' + y + '" width="7" height="7" fill="#111"/>' +
        '<rect x="' + (x + 1) + '" y="' + (y + 1) + '" width="5" height="5" fill="#fff"/>' +
        '<rect x="' + (x + 2) + '" y="' + (y + 2) + '" width="3" height="3" fill="#111"/>';
    }
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + n + ' ' + n + '" shape-rendering="crispEdges">' +
      '<g fill="#111">' + cells + '</g>' + eye(0, 0) + eye(n - 7, 0) + eye(0, n - 7) + '</svg>';
  }

  window.LumatCode = { svg: svg };
})();
