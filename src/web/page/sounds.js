// Sound notices: a falling square-wave alarm for outages, a rising chime for recoveries.
// Browsers keep audio locked until the user's first click, so the context is made then.

let audioCtx = null;
const soundOn = () => localStorage.getItem('mv_sound') !== '0';

function unlockAudio() {
  if (!audioCtx) {
    try { audioCtx = new AudioContext(); } catch (e) { audioCtx = null; }
  }
  if (audioCtx && audioCtx.state === 'suspended') audioCtx.resume();
}

function tone(freq, at, type) {
  const t = audioCtx.currentTime + at;
  const osc = audioCtx.createOscillator(), gain = audioCtx.createGain();
  osc.type = type;
  osc.frequency.value = freq;
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(0.25, t + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.19);
  osc.connect(gain).connect(audioCtx.destination);
  osc.start(t);
  osc.stop(t + 0.2);
}

function playSound(kind) {
  if (!soundOn() || !audioCtx) return;
  if (kind === 'down') [[880, 0], [660, 0.22], [880, 0.44], [660, 0.66]].forEach(([f, a]) => tone(f, a, 'square'));
  else [[520, 0], [780, 0.16]].forEach(([f, a]) => tone(f, a, 'sine'));
}

function showSoundButton() {
  document.getElementById('sound-btn').textContent = 'هشدار صوتی: ' + (soundOn() ? 'روشن' : 'خاموش');
}

function initSounds() {
  document.addEventListener('pointerdown', unlockAudio, { once: true, capture: true });
  const btn = document.getElementById('sound-btn');
  btn.onclick = () => {
    localStorage.setItem('mv_sound', soundOn() ? '0' : '1');
    showSoundButton();
    if (soundOn()) {
      unlockAudio();
      playSound('up');
    }
  };
  showSoundButton();
}
