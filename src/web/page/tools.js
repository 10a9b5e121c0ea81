// Places of the network tools (IP scan, port scan, trace); the tile menu and the detail
// sheet hand a host to them.

function toolPortScan(host) {
  showTab('port');
  const f = document.getElementById('port-host');
  if (f) f.value = host;
}

function toolTrace(host) {
  showTab('trace');
  const f = document.getElementById('trace-host');
  if (f) f.value = host;
}
