// The reference service's real-time endpoint against the official Centrifugo JavaScript client:
// connect, subscribe, publications, recovery after a reconnect, token refresh, server-side
// unsubscribe and disconnect, refusals. Usage: node realtime_check.js PATH/TO/quillbeam-service
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

let Centrifuge, WebSocket;
try {
    ({ Centrifuge } = require('centrifuge'));
    WebSocket = require('ws');
} catch (e) {
    console.error('FAIL: the npm packages "centrifuge" and "ws" are not installed in ' + __dirname +
        ' (./run test installs them with npm; is the npm registry reachable?): ' + e.message);
    process.exit(1);
}

const serviceExe = process.argv[2];
const adminKey = 'realtime-check-admin-key-0123456789';
const timeoutMs = 15000;
let service;
let base;

function fail(message) {
    console.error('FAIL: ' + message);
    if (service) service.kill('SIGTERM');
    process.exit(1);
}

function check(condition, message) {
    if (!condition) fail(message);
    console.log('ok - ' + message);
}

// Resolves with the first event emitted by emitter (or fails after the time-out).
function next(emitter, event, what) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => fail('no "' + event + '" event: ' + what), timeoutMs);
        emitter.once(event, (ctx) => {
            clearTimeout(timer);
            resolve(ctx);
        });
    });
}

async function http(method, pathAndQuery, { body, headers = {} } = {}) {
    const reply = await fetch(base + pathAndQuery, { method, body, headers });
    const text = await reply.text();
    if (reply.status >= 400) fail(method + ' ' + pathAndQuery + ' answered ' + reply.status + ': ' + text);
    return text;
}

function admin(method, pathAndQuery, body) {
    return http(method, pathAndQuery, {
        body: body === undefined ? undefined : JSON.stringify(body),
        headers: { Authorization: 'Bearer ' + adminKey, 'Content-Type': 'application/json' },
    }).then((text) => JSON.parse(text));
}

function startService() {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-realtime-'));
    service = spawn(serviceExe, ['serve', '--listen', '127.0.0.1:0', '--data', data, '--realtime-token-ttl', '3',
        '--realtime-ping', '2'], { env: { ...process.env, QUILLBEAM_ADMIN_KEY: adminKey }, stdio: ['ignore', 'pipe', 'inherit'] });
    service.on('exit', (code) => { if (code !== null && code !== 0) fail('the service ended with ' + code); });
    return new Promise((resolve) => {
        let out = '';
        const timer = setTimeout(() => fail('the service did not start'), timeoutMs);
        service.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /listening on (http:\/\/\S+)/.exec(out);
            if (match) {
                clearTimeout(timer);
                resolve(match[1]);
            }
        });
    });
}

// A screen as a player makes one: a code, its device token, the real-time parameters.
async function newScreen(hardware) {
    const code = (await http('GET', '/pair_id.php?ip=' + hardware)).trim();
    const reply = JSON.parse(await http('POST', '/tv_token.php', {
        body: 'code=' + code, headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    }));
    const deviceToken = reply.token;
    const params = async () => JSON.parse(await http('GET', '/rt_token.php?code=' + code,
        { headers: { 'X-TV-Token': deviceToken } }));
    return { code, params };
}

async function main() {
    base = await startService();
    const screen = await newScreen('check-hw-1');
    const other = await newScreen('check-hw-2');
    const first = await screen.params();
    check(first.ok === true && first.push === true && typeof first.token === 'string', 'rt_token.php answers ok, push and a token');
    check(/^ws:\/\//.test(first.url) && first.channel.endsWith(screen.code), 'rt_token.php names the WebSocket URL and the screen\'s channel');

    let tokenRequests = 0;
    const client = new Centrifuge(first.url, {
        websocket: WebSocket, token: first.token, name: 'quillbeam-tv', version: '',
        getToken: async () => { tokenRequests++; return (await screen.params()).token; },
        minReconnectDelay: 200, maxReconnectDelay: 1000,
    });
    const sub = client.newSubscription(first.channel, { recoverable: true, minResubscribeDelay: 200, maxResubscribeDelay: 1000 });
    const publications = [];
    sub.on('publication', (ctx) => publications.push(ctx));
    let subscribed = next(sub, 'subscribed', 'first subscription');
    const connected = next(client, 'connected', 'first connect');
    sub.subscribe();
    client.connect();
    const conn = await connected;
    check(typeof conn.client === 'string' && conn.client.length > 0, 'connected, with a client id');
    let ctx = await subscribed;
    check(ctx.recoverable === true && ctx.positioned === true, 'subscribed, recoverable and positioned');

    // Publications from the admin API arrive with their fields and offsets.
    let arrived = next(sub, 'publication', 'a published command');
    const published = await admin('POST', '/admin/screens/' + screen.code + '/commands', { cmd: 'refresh', why: 'check', delay: 5 });
    check(published.delivered === 1, 'the admin API publishes to the one subscriber');
    let pub = await arrived;
    check(pub.data.cmd === 'refresh' && pub.data.why === 'check' && pub.data.delay === 5 && typeof pub.data.ts === 'number',
        'the publication carries cmd, ts, delay and why');
    check(pub.offset === published.offset, 'the publication carries the channel offset');

    // Missed publications are recovered after a reconnect.
    client.disconnect();
    await admin('POST', '/admin/screens/' + screen.code + '/commands', { cmd: 'missed-1' });
    await admin('POST', '/admin/screens/' + screen.code + '/commands', { cmd: 'missed-2' });
    publications.length = 0;
    subscribed = next(sub, 'subscribed', 'the subscription after a reconnect');
    client.connect();
    ctx = await subscribed;
    check(ctx.wasRecovering === true && ctx.recovered === true, 'the resubscription recovered');
    await new Promise((r) => setTimeout(r, 300));
    check(publications.map((p) => p.data.cmd).join(',') === 'missed-1,missed-2', 'both missed commands arrive, in order');

    // The 3-second token is refreshed: the client asks for a new one and stays connected.
    const before = tokenRequests;
    await new Promise((r) => setTimeout(r, 4500));
    check(tokenRequests > before, 'the client asked for a fresh token when its token expired');
    check(client.state === 'connected', 'the connection survives the refresh');
    arrived = next(sub, 'publication', 'a command after the refresh');
    await admin('POST', '/admin/screens/' + screen.code + '/commands', { cmd: 'after-refresh' });
    check((await arrived).data.cmd === 'after-refresh', 'publications still arrive after the refresh');

    // Pings: the server pings every 2 s and the client answers; after 5 s the connection is still up.
    await new Promise((r) => setTimeout(r, 5000));
    check(client.state === 'connected', 'pings and pongs keep the connection up');

    // The server tells the subscription to resubscribe (code 2500 and up).
    const resubscribing = next(sub, 'subscribing', 'the server-side unsubscribe with 2500');
    subscribed = next(sub, 'subscribed', 'the resubscription');
    const removed = await admin('POST', '/admin/screens/' + screen.code + '/unsubscribe', { code: 2500, reason: 'resubscribe' });
    check(removed.unsubscribed === 1, 'the admin API removed one subscription');
    ctx = await resubscribing;
    check(ctx.code === 2500, 'the client was told to resubscribe (code 2500)');
    await subscribed;
    check(sub.state === 'subscribed', 'the client subscribed again');

    // A server disconnect with a reconnect code: the client comes back by itself.
    const connecting = next(client, 'connecting', 'the server-side disconnect');
    const reconnected = next(client, 'connected', 'the reconnect');
    await admin('POST', '/admin/screens/' + screen.code + '/disconnect', { code: 3001, reason: 'shutdown' });
    ctx = await connecting;
    check(ctx.code === 3001, 'the disconnect arrives with its close code');
    await reconnected;
    check(client.state === 'connected', 'the client reconnected');

    // The server ends the subscription (code below 2500).
    const unsubscribed = next(sub, 'unsubscribed', 'the server-side unsubscribe with 2000');
    await admin('POST', '/admin/screens/' + screen.code + '/unsubscribe', {});
    ctx = await unsubscribed;
    check(ctx.code === 2000 && sub.state === 'unsubscribed', 'a server unsubscribe below 2500 ends the subscription');

    // Another screen's channel is refused.
    const otherParams = await other.params();
    const stray = client.newSubscription(otherParams.channel);
    const refused = next(stray, 'unsubscribed', 'subscribing to another screen\'s channel');
    stray.subscribe();
    ctx = await refused;
    check(ctx.code === 103 && stray.state === 'unsubscribed', 'another screen\'s channel is refused with 103');
    client.disconnect();

    // A token that is not the service's own: terminal disconnect with 3500.
    const forged = new Centrifuge(first.url, { websocket: WebSocket, token: first.token.slice(0, -4) + 'AAAA' });
    const gone = next(forged, 'disconnected', 'the forged token');
    forged.connect();
    ctx = await gone;
    check(ctx.code === 3500 && forged.state === 'disconnected', 'a forged token ends with 3500, no reconnect');

    service.kill('SIGTERM');
    console.log('PASS');
    process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));
