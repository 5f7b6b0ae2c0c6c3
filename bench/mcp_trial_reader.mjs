// One client of the official MCP TypeScript SDK reading notes of the hover
// trial's notebook while the trial walks the window (bench/hover_trial.sh):
//   node mcp_trial_reader.mjs <SDK folder> <endpoint URL> <notes> <folders> <pause ms> <log>
// Connects (initialize), then calls read_note on "Folder <n % folders>/Note
// <n>.md" over and over, a pause between calls, until it is sent SIGTERM.
// Each call goes to the log as "<ms since the epoch> <call ms> ok|failed";
// a failure's text goes to standard error.
import { appendFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [sdkFolder, url, notesText, foldersText, pauseText, log] = process.argv.slice(2);
const module = (name) =>
  import(pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", name)).href);
const { Client } = await module("client/index.js");
const { StreamableHTTPClientTransport } = await module("client/streamableHttp.js");

const notes = Number(notesText);
const folders = Number(foldersText);
const pause = Number(pauseText);
let stopped = false;
process.on("SIGTERM", () => {
  stopped = true;
});
writeFileSync(log, "");

const connect = async () => {
  const client = new Client({ name: "trial-reader", version: "1.0.0" });
  client.onerror = (error) => process.stderr.write(`transport: ${error}\n`);
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
};

let client = await connect();
for (let call = 0; !stopped; ++call) {
  const note = (call * 7919) % notes;
  const started = performance.now();
  let outcome = "ok";
  try {
    const result = await client.callTool({
      name: "read_note",
      arguments: { path: `Folder ${note % folders}/Note ${note}.md` },
    });
    if (result.isError || !JSON.parse(result.content[0].text).markdown.startsWith(`# Note ${note}\n`)) {
      outcome = "failed";
      process.stderr.write(`read_note: ${JSON.stringify(result).slice(0, 200)}\n`);
    }
  } catch (error) {
    // The server closes a connection after its lifetime: a new one goes on.
    outcome = "failed";
    process.stderr.write(`read_note: ${error}\n`);
    try {
      await client.close();
    } catch {}
    if (!stopped) client = await connect().catch(() => client);
  }
  appendFileSync(log, `${Date.now()} ${(performance.now() - started).toFixed(1)} ${outcome}\n`);
  await new Promise((done) => setTimeout(done, pause));
}
await client.close().catch(() => {});
