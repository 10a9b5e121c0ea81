// Target suggestions for the report search and the tool host fields: prefix matches first,
// then word starts, then anywhere; each group in natural name order; at most 12.

const nameCollator = new Intl.Collator('fa', { numeric: true, sensitivity: 'base' });

function matchTargets(text) {
  const q = text.trim().toLowerCase();
  if (!q || !S.snap) return [];
  const groups = [[], [], []];
  for (const t of S.snap.targets) {
    const n = t.name.toLowerCase(), h = t.host.toLowerCase();
    if (n.startsWith(q) || h.startsWith(q)) groups[0].push(t);
    else if (n.split(/[-_ .()]+/).some(w => w && w.startsWith(q))) groups[1].push(t);
    else if (n.includes(q) || h.includes(q)) groups[2].push(t);
  }
  return groups.flatMap(g => g.sort((a, b) => nameCollator.compare(a.name, b.name)));
}

// Text with the first case-insensitive occurrence of q marked.
function markMatch(text, q) {
  const frag = document.createDocumentFragment();
  const i = q ? text.toLowerCase().indexOf(q.toLowerCase()) : -1;
  if (i < 0) { frag.append(text); return frag; }
  frag.append(text.slice(0, i));
  frag.appendChild(el('mark', '', text.slice(i, i + q.length)));
  frag.append(text.slice(i + q.length));
  return frag;
}

function attachSuggest(input, onPick) {
  let box = null, list = [], sel = -1;
  const close = () => { if (box) { box.remove(); box = null; } sel = -1; };
  const draw = () => {
    const q = input.value.trim();
    list = matchTargets(q).slice(0, 12);
    if (!list.length) { close(); return; }
    if (!box) {
      box = el('div', 'suggest noprint');
      box.addEventListener('pointerdown', e => e.preventDefault());
      document.body.appendChild(box);
    }
    box.textContent = '';
    list.forEach((t, i) => {
      const row = el('div', i === sel ? 'sel' : '');
      row.appendChild(markMatch(t.name, q));
      if (t.host !== t.name) {
        const h = el('span', 'muted small ltr');
        h.append(' (', markMatch(t.host, q), ')');
        row.appendChild(h);
      }
      row.onclick = () => pick(i);
      box.appendChild(row);
    });
    const r = input.getBoundingClientRect();
    box.style.top = r.bottom + scrollY + 2 + 'px';
    box.style.left = Math.max(4, r.right + scrollX - Math.max(r.width, 220)) + 'px';
    box.style.width = Math.max(r.width, 220) + 'px';
  };
  const pick = i => {
    const t = list[i];
    close();
    if (t) onPick(t);
  };
  input.setAttribute('autocomplete', 'off');
  input.addEventListener('input', () => { sel = -1; draw(); });
  input.addEventListener('blur', close);
  input.addEventListener('keydown', e => {
    if (!box) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = list.length;
      sel = e.key === 'ArrowDown' ? (sel + 1) % n : (sel - 1 + n) % n;
      draw();
    } else if (e.key === 'Enter' && sel >= 0) {
      e.preventDefault();
      pick(sel);
    } else if (e.key === 'Enter' || e.key === 'Escape') {
      // Enter without a chosen suggestion goes on to the field's form.
      close();
    }
  });
}
