// The autostart switch of the settings tab: shown when the program can tell whether it starts
// at log-on (only on the computer it runs on).

const AUTOSTART = { busy: false };

function renderAutostart(info) {
  const box = document.getElementById('autostart-box');
  const known = typeof info.autostart === 'boolean';
  box.hidden = !known;
  if (!known) return;
  let input = document.getElementById('autostart-switch');
  if (!input) {
    box.innerHTML = `<label class="check"><input type="checkbox" id="autostart-switch">
      <span>اجرا با روشن شدن ویندوز</span></label>`;
    input = document.getElementById('autostart-switch');
    input.onchange = () => setAutostartSwitch(input);
  }
  if (!AUTOSTART.busy) input.checked = info.autostart;
}

async function setAutostartSwitch(input) {
  const on = input.checked;
  AUTOSTART.busy = true;
  input.disabled = true;
  try {
    await api('/api/autostart', { on });
    notice(on ? 'برنامه با روشن شدن ویندوز اجرا میشود' : 'اجرای خودکار خاموش شد', 'ok');
  } catch (e) {
    input.checked = !on;
    noticeErr(e);
  } finally {
    AUTOSTART.busy = false;
    input.disabled = false;
  }
}
