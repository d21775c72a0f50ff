// Runs the calling script again inside a network namespace of its own with only loopback up, so
// that nothing a test starts can reach or be reached from another machine, and the program finds
// no LAN address, as on a computer without a network.
//
//   if (rerunInPrivateNetwork(import.meta.url)) { ...we are inside... }
//
// Outside, where the system allows a namespace, the script's process waits for the inner run and
// exits with its status (its test report is this process's report); where it does not, the call
// returns false and the script runs here. Import nothing heavy before the call: node:test, once
// imported, reports for the outer process too.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const MARKER = 'ZELVAN_E2E_PRIVATE_NETWORK';

/** Whether this process runs inside the namespace rerunInPrivateNetwork made. */
export const inPrivateNetwork = () => Boolean(process.env[MARKER]);

// unshareFlags: '-n' for a network namespace; '-rn' also maps the user to root, for an unprivileged
// run; '-mn' adds a mount namespace. args go to the script as its own arguments.
export function rerunInPrivateNetwork(scriptUrl, { unshareFlags = ['-n'], args = [] } = {}) {
  if (inPrivateNetwork()) return true;
  if (spawnSync('unshare', [...unshareFlags, 'true']).status !== 0) return false;
  const script = fileURLToPath(scriptUrl);
  const inner = spawnSync('unshare', [...unshareFlags, 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, script, ...args],
    { stdio: 'inherit', env: { ...process.env, [MARKER]: '1' } });
  process.exit(inner.status ?? 1);
}
