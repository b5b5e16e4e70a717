#!/usr/bin/env node
// Load on the reference service's real-time endpoint: N simulated screens connected and
// subscribed over loopback, their connections spread over source addresses of 127.0.0.0/8 (at most
// --per-address from one, below the service's per-address cap), then one command published to all
// of them. Prints delivery time p50/p99/max and the service's RSS and CPU while idle and during
// the fan-out.
//   node tools/rt-load/rt_load.js --service build-release/service/quillbeam-service [--clients 5000]
//        [--per-address 50] [--idle-seconds 10]
// Needs "ws" from tests/service/js (./run test installs it) and ulimit -n above clients + 100 for
// this process and for the service.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const WebSocket = require(path.join(root, 'tests', 'service', 'js', 'node_modules', 'ws'));

function option(name, fallback) {
    const i = process.argv.indexOf('--' + name);
    return i > 0 ? process.argv[i + 1] : fallback;
}
const serviceExe = option('service', path.join(root, 'build-release', 'service', 'quillbeam-service'));
const clients = Number(option('clients', 5000));
const perAddress = Number(option('per-address', 50));
const idleSeconds = Number(option('idle-seconds', 10));
const adminKey = crypto.randomBytes(24).toString('base64url');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The address of client i when `each` share one: 127.0.0.1 and on.
function addressOf(i, each = perAddress) {
    const n = Math.floor(i / each) + 1;
    return '127.' + ((n >> 16) & 255) + '.' + ((n >> 8) & 255) + '.' + (n & 255);
}

function proc(pid) {
    const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8').split(') ')[1].split(' ');
    const ticks = Number(stat[11]) + Number(stat[12]); // utime + stime
    const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync('/proc/' + pid + '/status', 'utf8'))[1]);
    return { cpuMs: ticks * 10, rssKb: rss }; // USER_HZ is 100 on Linux
}

async function startService(data) {
    const service = spawn(serviceExe, ['serve', '--listen', '127.0.0.1:0', '--data', data,
        '--realtime-max-connections', String(clients + 1000)],
        { env: { ...process.env, QUILLBEAM_ADMIN_KEY: adminKey }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    for await (const chunk of service.stdout) {
        out += chunk;
        const m = /listening on (http:\/\/\S+)/.exec(out);
        if (m) return { service, base: m[1] };
    }
    throw new Error('the service did not start');
}

// Codes as players get them: "/pair_id.php" allows a burst per address, so the requests come
// from the same spread of addresses.
async function newCodes(base) {
    const http = require('http');
    const url = new URL(base);
    const one = (i) => new Promise((resolve, reject) => {
        http.get({ host: url.hostname, port: url.port, path: '/pair_id.php?ip=load-' + i, localAddress: addressOf(i, 20), agent: false, headers: { Connection: 'close' } },
            (res) => { let t = ''; res.on('data', (c) => t += c); res.on('end', () => res.statusCode === 200 ? resolve(t.trim()) : reject(new Error('pair_id ' + res.statusCode + ' ' + t))); })
            .on('error', reject);
    });
    const codes = [];
    for (let i = 0; i < clients; i += 50) {
        const batch = [];
        for (let j = i; j < Math.min(clients, i + 50); j++) batch.push(one(j));
        codes.push(...await Promise.all(batch));
    }
    return codes;
}

// The load tool signs the connection tokens itself with the service's key, as an application
// server of its own would (the screens' device tokens are not the subject here).
function tokenFor(key, code) {
    const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
    const now = Math.floor(Date.now() / 1000);
    const input = b64({ alg: 'HS256', typ: 'JWT' }) + '.' + b64({ sub: code, iat: now, exp: now + 3600 });
    return input + '.' + crypto.createHmac('sha256', key).update(input).digest('base64url');
}

function connectOne(wsUrl, token, channel, i, received) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(wsUrl, { localAddress: addressOf(i), perMessageDeflate: false });
        ws.on('error', reject);
        ws.on('open', () => ws.send(JSON.stringify({ id: 1, connect: { token, name: 'load' } }) + '\n' +
            JSON.stringify({ id: 2, subscribe: { channel, recoverable: true } })));
        ws.on('message', (data) => {
            const now = performance.now();
            for (const line of data.toString().split('\n')) {
                const m = JSON.parse(line);
                if (Object.keys(m).length === 0) ws.send('{}');
                else if (m.id === 2 && m.subscribe) resolve(ws);
                else if (m.id === 2 || (m.id === 1 && m.error)) reject(new Error(line));
                else if (m.push && m.push.pub) received.push(now);
            }
        });
        ws.on('close', (code) => reject(new Error('closed ' + code)));
    });
}

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

async function main() {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-rt-load-'));
    const { service, base } = await startService(data);
    try {
        const key = fs.readFileSync(path.join(data, 'realtime.key'), 'utf8').trim();
        const codes = await newCodes(base);
        const rtUrl = await realtimeUrl(base, codes[0]);
        const before = proc(service.pid);
        const received = [];
        const sockets = [];
        const t0 = performance.now();
        for (let i = 0; i < clients; i += 250) {
            const batch = [];
            for (let j = i; j < Math.min(clients, i + 250); j++)
                batch.push(connectOne(rtUrl, tokenFor(key, codes[j]), 'screen:tv#' + codes[j], j, received));
            sockets.push(...await Promise.all(batch));
        }
        const connectSecs = (performance.now() - t0) / 1000;
        const stats = await (await fetch(base + '/admin/realtime', { headers: { Authorization: 'Bearer ' + adminKey } })).json();
        console.log(`${clients} clients from ${Math.ceil(clients / perAddress)} addresses connected and subscribed in ${connectSecs.toFixed(1)} s (service: ${stats.subscribed} subscribed)`);
        const connectedAt = proc(service.pid);
        await sleep(idleSeconds * 1000);
        const idle = proc(service.pid);
        const idleCpu = (idle.cpuMs - connectedAt.cpuMs) / (idleSeconds * 10);
        console.log(`idle: RSS ${(idle.rssKb / 1024).toFixed(1)} MiB (${(before.rssKb / 1024).toFixed(1)} MiB before the clients), CPU ${idleCpu.toFixed(2)} % over ${idleSeconds} s`);

        let peakRss = idle.rssKb;
        const sampler = setInterval(() => { peakRss = Math.max(peakRss, proc(service.pid).rssKb); }, 20);
        const sentAt = performance.now();
        const reply = await (await fetch(base + '/admin/commands', {
            method: 'POST', headers: { Authorization: 'Bearer ' + adminKey, 'Content-Type': 'application/json' },
            body: JSON.stringify({ cmd: 'refresh', why: 'load' }),
        })).json();
        const answeredMs = performance.now() - sentAt;
        while (received.length < clients && performance.now() - sentAt < 60000) await sleep(5);
        const doneMs = performance.now() - sentAt;
        clearInterval(sampler);
        const after = proc(service.pid);
        const times = received.map((t) => t - sentAt).sort((a, b) => a - b);
        console.log(`fan-out: ${reply.delivered} sent, ${times.length} received; admin call answered in ${answeredMs.toFixed(0)} ms`);
        console.log(`delivery: p50 ${percentile(times, 0.5).toFixed(0)} ms, p99 ${percentile(times, 0.99).toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`);
        console.log(`during the fan-out (${doneMs.toFixed(0)} ms): CPU ${(after.cpuMs - idle.cpuMs)} ms of CPU time, peak RSS ${(peakRss / 1024).toFixed(1)} MiB`);
        for (const ws of sockets) ws.terminate();
        if (times.length < clients) process.exitCode = 1;
    } finally {
        service.kill('SIGTERM');
    }
}

async function realtimeUrl(base, code) {
    const reply = await (await fetch(base + '/rt_token.php?code=' + code)).json();
    return reply.url;
}

main().catch((e) => { console.error('FAIL: ' + (e.stack || e)); process.exit(1); });
