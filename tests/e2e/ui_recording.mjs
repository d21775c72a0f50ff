// Writes small transport-stream recordings for the page's end-to-end flows: file records
// (magic, 18-byte header, name, body) carried in PES packets of stream 0xBD on PID 6530,
// optionally padded with null packets.
import { closeSync, openSync, writeSync } from 'node:fs';

const MAGIC = Buffer.from([0xca, 0xfe, 0xc0, 0xde, 0xf0, 0x0d]);
const DATA_PID = 6530;
const NULL_PID = 0x1fff;
const PACKET = 188;

/** One file record: magic, header (2 reserved bytes, name length, body size), name, body. */
export function record(name, body) {
  const nameBytes = Buffer.from(name, 'utf8');
  const bodyBytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const header = Buffer.alloc(18);
  header.writeBigUInt64LE(BigInt(nameBytes.length), 2);
  header.writeBigUInt64LE(BigInt(bodyBytes.length), 10);
  return Buffer.concat([MAGIC, header, nameBytes, bodyBytes]);
}

function packet(pid, start, counter, payload) {
  const p = Buffer.alloc(PACKET, 0xff);
  p[0] = 0x47;
  p[1] = (start ? 0x40 : 0) | ((pid >> 8) & 0x1f);
  p[2] = pid & 0xff;
  const room = PACKET - 4;
  if (payload.length >= room) {
    p[3] = 0x10 | (counter & 0x0f);
    payload.copy(p, 4, 0, room);
    return p;
  }
  // An adaptation field of stuffing fills the room before a short payload.
  const afLength = room - payload.length - 1;
  p[3] = 0x30 | (counter & 0x0f);
  p[4] = afLength;
  if (afLength > 0) p[5] = 0x00;
  payload.copy(p, PACKET - payload.length);
  return p;
}

/** The data bytes as TS packets: PES packets of up to 2048 data bytes, each starting a unit. */
export function packets(data, counterStart = 0) {
  const out = [];
  let counter = counterStart;
  for (let at = 0; at < data.length; at += 2048) {
    const chunk = data.subarray(at, Math.min(at + 2048, data.length));
    const pes = Buffer.concat([Buffer.from([0, 0, 1, 0xbd, 0, 0, 0x80, 0, 0]), chunk]);
    for (let i = 0; i < pes.length; i += PACKET - 4) {
      out.push(packet(DATA_PID, i === 0, counter++, pes.subarray(i, i + PACKET - 4)));
    }
  }
  return { packets: out, nextCounter: counter };
}

/**
 * Writes a recording of the given records. `nullPackets` adds that many null packets before the
 * records (reading them takes time, which a cancel needs).
 */
export function writeRecording(path, records, { nullPackets = 0 } = {}) {
  const fd = openSync(path, 'w');
  try {
    if (nullPackets > 0) {
      const batch = Buffer.concat(Array.from({ length: 4096 }, (_, i) => packet(NULL_PID, false, i, Buffer.alloc(PACKET - 4))));
      for (let left = nullPackets; left > 0; left -= 4096) {
        writeSync(fd, left >= 4096 ? batch : batch.subarray(0, left * PACKET));
      }
    }
    for (const p of packets(Buffer.concat(records)).packets) writeSync(fd, p);
  } finally {
    closeSync(fd);
  }
}
