// Networks of the test's own for the tool views: network namespaces (198.18.0.0/15 only) with
// devices that answer as the test tells them, and the real program run inside one of them with
// a resolver of the test's own, so that its scans, traces and reverse look-ups never leave the
// machine. The browser reaches it through a small forwarder on 127.0.0.1. Needs root.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BIN, Server, tempDir, until } from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const PY = '/usr/bin/python3';

const sh = script => execFileSync('sh', ['-c', script], { stdio: ['ignore', 'ignore', 'pipe'] });

// Reads lines of a child's standard output until `want` matches one; its match.
function waitForLine(proc, want, what) {
  return new Promise((resolve, reject) => {
    let text = '', err = '';
    proc.stderr.on('data', d => { err += d; });
    proc.stdout.on('data', d => {
      text += d;
      const m = want.exec(text);
      if (m) resolve(m);
    });
    proc.once('exit', code => reject(new Error(`${what} ended (${code}): ${err}`)));
  });
}

// Children are ended by their own id: a signal to the process, then a kill if it lingers.
async function endChild(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise(r => proc.once('exit', r));
  if (proc.stdin) proc.stdin.end();
  proc.kill('SIGTERM');
  const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(t);
}

// A set of namespaces named after this process, so that runs side by side never meet; those of
// runs that are gone are removed first.
export class Netns {
  constructor(tag) {
    this.prefix = `zzpg${process.pid}${tag}`;
    this.names = [];
    this.children = [];
    Netns.removeLeftovers();
  }

  static removeLeftovers() {
    let names = [];
    try { names = fs.readdirSync('/run/netns'); } catch { return; }
    for (const n of names) {
      const m = /^zzpg(\d+)/.exec(n);
      if (!m) continue;
      try {
        process.kill(+m[1], 0);
      } catch (e) {
        if (e.code === 'ESRCH') sh(`ip netns del ${n} 2>/dev/null || true`);
      }
    }
  }

  add(short) {
    const name = this.prefix + short;
    sh(`ip netns add ${name} && ip -n ${name} link set lo up`);
    this.names.push(name);
    return name;
  }

  // Joins two namespaces by a veth pair: [ns, interface, address/len] on each side.
  link([ns1, if1, a1], [ns2, if2, a2]) {
    sh(`ip -n ${ns1} link add ${if1} type veth peer name ${if2} netns ${ns2}
        ip -n ${ns1} addr add ${a1} dev ${if1} && ip -n ${ns1} link set ${if1} up
        ip -n ${ns2} addr add ${a2} dev ${if2} && ip -n ${ns2} link set ${if2} up`);
  }

  // The answers of lab_peers.py, started inside ns; resolves once every socket is bound.
  async peers(ns, config) {
    const proc = spawn('ip', ['netns', 'exec', ns, PY, path.join(here, 'lab_peers.py'), JSON.stringify(config)],
      { stdio: ['pipe', 'pipe', 'pipe'] });
    this.children.push(proc);
    await waitForLine(proc, /READY/, 'the peers of ' + ns);
    return proc;
  }

  async destroy() {
    for (const c of this.children) await endChild(c);
    for (const n of this.names.reverse()) sh(`ip netns del ${n} 2>/dev/null || true`);
  }
}

// A LAN for scans: the scanner namespace holds a bridge with 198.18.70.254/24; each device is
// a namespace joined to the bridge, its eth0 with the MAC the test chooses. Devices answer
// every closed UDP port with a port unreachable (the kernel would otherwise hold back most).
export class Lan extends Netns {
  static SCANNER = '198.18.70.254';

  constructor() {
    super('l');
    this.scanner = this.add('s');
    sh(`ip -n ${this.scanner} link add zzbr0 type bridge
        ip -n ${this.scanner} addr add ${Lan.SCANNER}/24 dev zzbr0
        ip -n ${this.scanner} link set zzbr0 up`);
  }

  addDevice(octet, mac) {
    const ns = this.add('h' + octet);
    sh(`ip -n ${this.scanner} link add v${octet} type veth peer name eth0 netns ${ns}
        ip -n ${ns} link set eth0 address ${mac}
        ip -n ${ns} addr add 198.18.70.${octet}/24 dev eth0 && ip -n ${ns} link set eth0 up
        ip -n ${this.scanner} link set v${octet} master zzbr0 up
        ip netns exec ${ns} sysctl -qw net.ipv4.icmp_ratelimit=0`);
    return ns;
  }
}

// The program inside a namespace: a mount namespace of its own puts a resolv.conf naming
// 127.0.0.1 (the test's DNS answers in that namespace) over the system's, and a forwarder on
// this machine's loopback carries the browser's requests to it.
export class NetnsServer extends Server {
  static async start(dir, ns) {
    const s = new NetnsServer(dir, 8765);
    s.ns = ns;
    await s.run();
    return s;
  }

  async run() {
    if (!this.configHome) this.configHome = tempDir('zozuv-page-config-');
    const resolv = path.join(this.configHome, 'resolv.conf');
    fs.writeFileSync(resolv, 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n');
    const env = { ...process.env, ZOZUV_VENDOR_URL: '', XDG_CONFIG_HOME: this.configHome };
    this.proc = spawn('ip', ['netns', 'exec', this.ns, 'unshare', '-m', '--propagation', 'private',
      'sh', '-c', 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv,
      BIN, '-data', this.dir, '-port', String(this.port), '-no-browser'], { stdio: ['ignore', 'ignore', 'pipe'], env });
    this.stderr = '';
    this.proc.stderr.on('data', d => { this.stderr += d; });
    this.exited = new Promise(r => this.proc.once('exit', r));
    this.forward = spawn(PY, [path.join(here, 'netns_forward.py'), this.ns, String(this.port)], { stdio: ['pipe', 'pipe', 'pipe'] });
    const [, local] = await waitForLine(this.forward, /^(\d+)\n/, 'the forwarder');
    this.url = `http://127.0.0.1:${local}`;
    await until(async () => (await fetch(this.url + '/api/status')).ok, 'the program in its namespace to answer');
  }

  async stop() {
    await super.stop();
    if (this.forward) await endChild(this.forward);
  }
}

// A chain of routers for traces: the program's namespace (198.18.71.1) — r1 — r2 — the
// destination (198.18.73.2); r2 answers "unreachable" for 198.18.79.0/24. Routers forward and
// answer every probe (the kernel's own rate limit of ICMP errors is off in them).
export class Chain extends Netns {
  static DEST = '198.18.73.2';
  static R1 = '198.18.71.2';
  static R2 = '198.18.72.2';

  constructor() {
    super('c');
    this.src = this.add('s');
    this.r1 = this.add('r1');
    this.r2 = this.add('r2');
    this.dst = this.add('d');
    this.link([this.src, 'up0', '198.18.71.1/24'], [this.r1, 'down0', '198.18.71.2/24']);
    this.link([this.r1, 'up0', '198.18.72.1/24'], [this.r2, 'down0', '198.18.72.2/24']);
    this.link([this.r2, 'up0', '198.18.73.1/24'], [this.dst, 'down0', '198.18.73.2/24']);
    sh(`ip -n ${this.src} route add 198.18.72.0/24 via 198.18.71.2
        ip -n ${this.src} route add 198.18.73.0/24 via 198.18.71.2
        ip -n ${this.src} route add 198.18.79.0/24 via 198.18.71.2
        ip -n ${this.r1} route add 198.18.73.0/24 via 198.18.72.2
        ip -n ${this.r1} route add 198.18.79.0/24 via 198.18.72.2
        ip -n ${this.r2} route add 198.18.71.0/24 via 198.18.72.1
        ip -n ${this.r2} route add unreachable 198.18.79.0/24
        ip -n ${this.dst} route add 198.18.71.0/24 via 198.18.73.1
        ip -n ${this.dst} route add 198.18.72.0/24 via 198.18.73.1
        ip netns exec ${this.r1} sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
        ip netns exec ${this.r2} sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0`);
  }

  // The destination stops answering echo requests (nftables inside it), or answers again.
  silenceDest(on) {
    sh(on ? `ip netns exec ${this.dst} nft add table inet q
             ip netns exec ${this.dst} nft add chain inet q in '{ type filter hook input priority 0 ; }'
             ip netns exec ${this.dst} nft add rule inet q in icmp type echo-request drop`
      : `ip netns exec ${this.dst} nft delete table inet q`);
  }
}
