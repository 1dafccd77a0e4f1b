'use strict';
// The live view: reads every section as JSON once, then polls the compact
// form (the values alone, with the key of their layout), updates the
// table in place, computes the counters' rates between two answers, draws
// a trend line per numeric item, and sends changes by POST with the token
// that this page's answer set as a cookie.
(function () {
  var POLL_MS = 1000;          // between the end of one fetch and the next
  var TIMEOUT_MS = 5000;       // a fetch without answer by then has failed
  var TREND_MS = 5 * 60000;    // the trend lines show the last five minutes
  var DATA = '?view=live&format=json';
  var VALUES = DATA + '&values=1';
  var COUNTING = { DEC: 1, HEX: 1, HIST: 1 };
  var TOGGLED = { SWITCH: 1, VSWITCH: 1, INDICATE: 1, VINDICATE: 1, BIN: 1 };
  var NO_TREND = { TIMESTAMP: 1 };
  // Formats whose text names the value: the number is shown beside it.
  var NAMED = { ENUM: 1, SWITCH: 1, VSWITCH: 1, INDICATE: 1, VINDICATE: 1 };

  var $ = function (id) { return document.getElementById(id); };
  var main = $('sections'), search = $('search'), pauseButton = $('pause'), clock = $('clock');
  var entries = new Map();     // item name -> its row and history
  var shape = null;            // the sections and items the table was built for
  var order = [];              // the rows in the order of the compact form's values
  // The table is built from a full answer asked for after a compact one,
  // and takes that one's key: a description changed in between shows as
  // another key in the next compact answer, which reads the full form again.
  var layout = null;           // key of the layout the table was built for
  var seenLayout = null;       // the key of the last compact answer
  var needFull = false;        // the next fetch reads the full form
  var paused = false, timer = null, inFlight = false, lastGood = 0;
  var round = 0;  // a pause makes the answer of a fetch under way stale

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Banners, one per kind; a kind shown again replaces its text.
  var banners = new Map();
  function show(kind, level, text, ms) {
    var b = banners.get(kind);
    if (!b) {
      b = el('div', '');
      b.dataset.kind = kind;
      b.appendChild(el('span'));
      var close = el('button', '', '\u00d7');
      close.type = 'button';
      close.title = 'Dismiss';
      close.setAttribute('aria-label', 'Dismiss');
      close.addEventListener('click', function () { hide(kind); });
      b.appendChild(close);
      $('banners').appendChild(b);
      banners.set(kind, b);
    }
    b.className = 'banner ' + level;
    b.firstChild.textContent = text;
    clearTimeout(b.timer);
    if (ms) b.timer = setTimeout(function () { hide(kind); }, ms);
  }
  function hide(kind) {
    var b = banners.get(kind);
    if (!b) return;
    clearTimeout(b.timer);
    b.remove();
    banners.delete(kind);
  }

  // The message of an error answer: JSON, or the heading of an error page.
  function messageOf(text) {
    try {
      var doc = JSON.parse(text);
      if (doc && doc.error) return doc.error.message;
    } catch (e) { /* not JSON */ }
    var m = /<h1>\d+ - ([^<]*)<\/h1>/.exec(text);
    if (m) {
      var t = document.createElement('textarea');
      t.innerHTML = m[1];  // only decodes the entities; a textarea runs nothing
      return t.value;
    }
    return text.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 200);
  }

  function big(v) {
    try { return BigInt(v); } catch (e) { return null; }
  }

  function rateText(r) {
    var a = Math.abs(r);
    if (a >= 1e9) return (r / 1e9).toFixed(2) + ' G/s';
    if (a >= 1e6) return (r / 1e6).toFixed(2) + ' M/s';
    if (a >= 1e4) return (r / 1e3).toFixed(1) + ' k/s';
    return r.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2) + '/s';
  }

  function shapeOf(doc) {
    return JSON.stringify(doc.sections.map(function (s) {
      return [s.number, s.name, s.items.map(function (i) {
        return i.heading !== undefined ? ['h', i.heading] : [i.name, i.label, i.format, i.access,
          i.options ? i.options.map(function (o) { return [String(o.value), o.text]; }) : 0];
      })];
    }));
  }

  // ---- building the table ----

  function changeControl(item, entry) {
    var cell = el('td', 'c-set');
    if (item.access !== 'RW') return cell;
    var box = el('div', 'set');
    var field = null, button = el('button', '', 'Set');
    button.type = 'button';
    if (item.format === 'ENUM') {
      field = el('select');
      (item.options || []).forEach(function (o) {
        var opt = el('option', '', o.text);
        opt.value = String(o.value);
        field.appendChild(opt);
      });
      field.addEventListener('change', function () { field.dataset.edited = '1'; });
    } else if (TOGGLED[item.format]) {
      button.textContent = 'Toggle';
    } else {
      field = el('input');
      field.type = 'text';
      field.inputMode = 'numeric';
      field.autocomplete = 'off';
    }
    if (field) field.setAttribute('aria-label', 'New value of ' + (item.label || item.name));
    button.addEventListener('click', function () { askChange(entry, field); });
    if (field) {
      box.appendChild(field);
      field.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') askChange(entry, field);
      });
    }
    box.appendChild(button);
    cell.appendChild(box);
    entry.field = field;
    return cell;
  }

  function itemRow(item, old) {
    var entry = {
      name: item.name, label: item.label || '', format: item.format,
      counter: COUNTING[item.format] === 1 && item.access !== 'RW',
      trend: NO_TREND[item.format] !== 1,
      history: old ? old.history : [], last: old ? old.last : null, t: old ? old.t : 0,
      raw: old ? old.raw : undefined, shown: undefined,
    };
    var tr = el('tr');
    tr.dataset.name = item.name;
    var name = el('td', 'c-name');
    name.appendChild(el('span', 'label', entry.label));
    name.appendChild(el('span', 'name', item.name));
    entry.value = el('td', 'c-val');
    entry.rate = el('td', 'c-rate');
    var trend = el('td', 'c-trend');
    if (entry.trend) {
      var ns = 'http://www.w3.org/2000/svg';
      var svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('class', 'spark');
      svg.setAttribute('viewBox', '0 0 100 20');
      svg.setAttribute('preserveAspectRatio', 'none');
      svg.setAttribute('role', 'img');
      entry.line = document.createElementNS(ns, 'polyline');
      entry.tip = document.createElementNS(ns, 'title');
      svg.appendChild(entry.tip);
      svg.appendChild(entry.line);
      trend.appendChild(svg);
    }
    tr.appendChild(name);
    tr.appendChild(entry.value);
    tr.appendChild(entry.rate);
    tr.appendChild(trend);
    tr.appendChild(changeControl(item, entry));
    entry.row = tr;
    entry.key = (item.name + '\n' + entry.label).toLowerCase();
    return entry;
  }

  function build(doc) {
    var old = entries;
    entries = new Map();
    order = [];
    main.textContent = '';
    doc.sections.forEach(function (s) {
      var sec = el('section');
      sec.appendChild(el('h2', '', s.name === null ? 'Section ' + s.number : s.name));
      var table = el('table', 'items');
      var head = el('tr');
      [['c-name', 'Item'], ['c-val', 'Value'], ['c-rate', 'Rate'], ['c-trend', 'Trend'],
        ['c-set', 'Change']].forEach(function (c) {
        var th = el('th', c[0], c[1]);
        th.scope = 'col';
        head.appendChild(th);
      });
      table.appendChild(el('thead')).appendChild(head);
      var body = table.appendChild(el('tbody'));
      s.items.forEach(function (item) {
        if (item.heading !== undefined) {
          var tr = el('tr', 'head');
          var th = el('th', '', item.heading || '');
          th.colSpan = 5;
          tr.appendChild(th);
          body.appendChild(tr);
          return;
        }
        var entry = itemRow(item, old.get(item.name));
        entries.set(item.name, entry);
        order.push(entry);
        body.appendChild(entry.row);
      });
      sec.appendChild(table);
      main.appendChild(sec);
    });
    main.appendChild(el('p', '', '')).id = 'none';
    filter();
  }

  // ---- updating it ----

  function flash(row) {
    row.classList.remove('changed');
    void row.offsetWidth;  // restarts the animation
    row.classList.add('changed');
  }

  function drawTrend(entry, now) {
    var h = entry.history;
    while (h.length && h[0][0] < now - TREND_MS) h.shift();
    if (!entry.line) return;
    if (h.length < 2) {
      entry.line.setAttribute('points', '');
      return;
    }
    var t0 = h[0][0], span = Math.max(now - t0, 1), lo = Infinity, hi = -Infinity;
    h.forEach(function (p) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); });
    if (entry.counter) lo = Math.min(lo, 0);  // rates from zero up
    var pts = h.map(function (p) {
      var y = hi > lo ? 19 - (p[1] - lo) / (hi - lo) * 18 : 10;
      return ((p[0] - t0) / span * 100).toFixed(1) + ',' + y.toFixed(1);
    });
    entry.line.setAttribute('points', pts.join(' '));
    entry.tip.textContent = 'last ' + Math.round(span / 1000) + ' s: ' +
      (entry.counter ? rateText(lo) + ' to ' + rateText(hi) : lo + ' to ' + hi);
  }

  function update(entry, item, now) {
    var shown = item.shown !== undefined ? item.shown : item.text;
    var raw = item.valid ? String(item.value) : null;
    var changed = entry.raw !== undefined && (raw !== entry.raw || shown !== entry.shown);
    if (shown !== entry.shown || raw !== entry.raw) {
      entry.value.textContent = shown;
      if (NAMED[entry.format] && raw !== null) entry.value.appendChild(el('span', 'raw', raw));
    }
    entry.value.classList.toggle('on', /^(ON|UP)$/.test(shown));
    entry.value.classList.toggle('off', /^(OFF|DOWN)$/.test(shown));
    var v = raw === null ? null : big(raw), y = null;
    if (entry.counter) {
      var text = '';
      entry.rate.classList.remove('reset');
      if (v !== null && entry.last !== null && now > entry.t) {
        if (v < entry.last) {
          text = 'reset';
          entry.rate.classList.add('reset');
        } else {
          y = Number(v - entry.last) / ((now - entry.t) / 1000);
          text = rateText(y);
        }
      }
      entry.rate.textContent = text;
      entry.rate.title = text === 'reset' ? 'the counter went back: cleared or wrapped' : '';
    } else if (v !== null) {
      y = Number(v);
    }
    entry.last = v;
    entry.t = now;
    entry.raw = raw;
    entry.shown = shown;
    if (y !== null && isFinite(y)) entry.history.push([now, y]);
    if (!entry.row.hidden) drawTrend(entry, now);
    var f = entry.field;
    if (f && f.tagName === 'SELECT' && document.activeElement !== f && !f.dataset.edited && raw !== null)
      f.value = raw;
    if (f && f.tagName === 'INPUT') f.placeholder = shown;
    if (changed) flash(entry.row);
  }

  function render(doc) {
    var now = performance.now();
    var s = shapeOf(doc);
    if (s !== shape) {
      if (shape !== null) show('reload', 'info', 'The design description changed: the table is rebuilt.', 6000);
      shape = s;
      build(doc);
    }
    doc.sections.forEach(function (sec) {
      sec.items.forEach(function (item) {
        var e = item.heading === undefined && entries.get(item.name);
        if (e) update(e, item, now);
      });
    });
    identify(doc);
  }

  // A compact answer: [value] or [value, shown] per row, in row order.
  function renderValues(doc) {
    var now = performance.now();
    doc.values.forEach(function (v, i) {
      update(order[i], { valid: v[0] !== null, value: v[0], shown: v.length > 1 ? v[1] : String(v[0]) }, now);
    });
    identify(doc);
  }

  function identify(doc) {
    var id = doc.identification || {};
    $('ident').textContent = [id.board, id.board_subtype].filter(Boolean).join(' - ') +
      (id.firmware_version !== undefined ? ' FW ' + id.firmware_version : '');
  }

  // ---- polling ----

  function failed(kind, level, text) {
    ['card', 'description', 'fetch'].forEach(function (k) { if (k !== kind) hide(k); });
    show(kind, level, text);
    main.classList.add('stale');
    clock.textContent = lastGood ? 'last read ' + new Date(lastGood).toLocaleTimeString() : '';
  }

  function answered(status, text) {
    var doc = null;
    try { doc = JSON.parse(text); } catch (e) { /* handled below */ }
    var full = status === 200 && doc && Array.isArray(doc.sections);
    var compact = status === 200 && doc && Array.isArray(doc.values);
    if (compact) {
      seenLayout = doc.layout;
      if (doc.layout !== layout || doc.values.length !== order.length) {
        needFull = true;
        return 'again';
      }
    }
    if (full || compact) {
      ['card', 'description', 'fetch'].forEach(hide);
      main.classList.remove('stale');
      if (full) {
        render(doc);
        needFull = false;
      } else {
        renderValues(doc);
      }
      lastGood = Date.now();
      clock.textContent = 'read ' + new Date(lastGood).toLocaleTimeString();
      return;
    }
    var msg = doc && doc.error ? doc.error.message : messageOf(text);
    if (status === 500 && /reading values from hardware/.test(msg))
      failed('card', 'error', 'Card not reachable (removed, or held by another program): ' + msg +
        '. The values shown are the last ones read; the page goes on trying.');
    else if (status === 500 && /configuration file|initialisation/.test(msg))
      failed('description', 'warn', 'The design description is being reloaded or cannot be loaded: ' +
        msg + '. The page goes on trying.');
    else
      failed('fetch', 'error', 'Fetching the values failed: status ' + status + ' - ' + msg + '.');
  }

  function poll() {
    timer = null;
    if (paused || inFlight) return;
    inFlight = true;
    var mine = round, next = POLL_MS;
    var ctl = new AbortController();
    var limit = setTimeout(function () { ctl.abort(); }, TIMEOUT_MS);
    var url = needFull ? DATA : VALUES, key = seenLayout;
    fetch(url, { cache: 'no-store', credentials: 'same-origin', signal: ctl.signal })
      .then(function (r) {
        return r.text().then(function (t) {
          if (mine !== round) return;
          if (answered(r.status, t) === 'again') next = 0;
          else if (url === DATA && !needFull) layout = key;
        });
      })
      .catch(function (e) {
        if (mine === round) failed('fetch', 'error', 'Fetching the values failed: ' +
          (e.name === 'AbortError' ? 'no answer within ' + TIMEOUT_MS / 1000 + ' s' : e.message) +
          '. The page goes on trying.');
      })
      .finally(function () {
        clearTimeout(limit);
        inFlight = false;
        schedule(next);
      });
  }

  function schedule(ms) {
    clearTimeout(timer);
    timer = paused ? null : setTimeout(poll, ms);
  }

  pauseButton.addEventListener('click', function () {
    paused = !paused;
    pauseButton.textContent = paused ? 'Resume' : 'Pause';
    pauseButton.setAttribute('aria-pressed', String(paused));
    if (paused) {
      round++;
      clearTimeout(timer);
      show('paused', 'info', 'Updates paused.');
    } else {
      hide('paused');
      schedule(0);
    }
  });

  // ---- search ----

  function filter() {
    var q = search.value.trim().toLowerCase(), any = false;
    main.querySelectorAll('section').forEach(function (sec) {
      var seen = false;
      sec.querySelectorAll('tbody tr').forEach(function (tr) {
        var e = tr.dataset.name !== undefined && entries.get(tr.dataset.name);
        var keep = e ? !q || e.key.indexOf(q) >= 0 : !q;
        if (tr.hidden !== !keep) {
          tr.hidden = !keep;
          if (keep && e) drawTrend(e, performance.now());
        }
        seen = seen || (keep && !!e);
      });
      sec.hidden = !seen && !!q;
      any = any || seen;
    });
    var none = $('none');
    if (none) none.textContent = q && !any ? 'No item matches "' + search.value.trim() + '".' : '';
  }
  search.addEventListener('input', filter);

  // ---- changes ----

  function token() {
    var m = /(?:^|;\s*)orvik_live=([0-9a-f]{64})(?:;|$)/.exec(document.cookie);
    return m ? m[1] : document.querySelector('meta[name="orvik-token"]').content;
  }

  var dialog = $('confirm'), pending = null;
  function askChange(entry, field) {
    var value = field ? field.value.trim() : null;
    if (field && value === '') {
      field.focus();
      return;
    }
    var what = (entry.label ? entry.label + ' (' + entry.name + ')' : entry.name);
    var shownValue = value;
    if (field && field.tagName === 'SELECT') shownValue = field.options[field.selectedIndex].text;
    $('confirm-text').textContent = field
      ? 'Write ' + shownValue + ' to ' + what + '? It now reads ' + entry.shown + '.'
      : 'Toggle ' + what + '? It now reads ' + entry.shown + '.';
    pending = { entry: entry, field: field, value: value };
    dialog.showModal();
    $('confirm-ok').focus();
  }
  $('confirm-cancel').addEventListener('click', function () { pending = null; dialog.close(); });
  dialog.addEventListener('cancel', function () { pending = null; });
  $('confirm-ok').addEventListener('click', function () {
    var p = pending;
    pending = null;
    dialog.close();
    if (p) send(p);
  });

  function send(p) {
    var body = 'S=' + encodeURIComponent(p.entry.name) +
      (p.value !== null ? '&val=' + encodeURIComponent(p.value) : '') + '&token=' + token();
    fetch('?view=live', {
      method: 'POST', body: body, cache: 'no-store', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    }).then(function (r) {
      return r.text().then(function (t) {
        if (r.ok) {
          hide('change');
          show('written', 'ok', 'Written: ' + p.entry.name +
            (p.value !== null ? ' = ' + p.value : ' toggled') + '.', 4000);
          if (p.field) {
            if (p.field.tagName === 'INPUT') p.field.value = '';
            delete p.field.dataset.edited;
          }
          schedule(0);
          return;
        }
        var why = r.status === 401 ? ' (log in to change values)'
          : r.status === 403 && /token/.test(t) ? ' (reload the page for a fresh token)' : '';
        show('change', 'error', 'Change of ' + p.entry.name + ' refused: status ' + r.status +
          ' - ' + messageOf(t) + why + '.', 15000);
      });
    }).catch(function (e) {
      show('change', 'error', 'Change of ' + p.entry.name + ' not sent: ' + e.message + '.', 15000);
    });
  }

  poll();
})();
