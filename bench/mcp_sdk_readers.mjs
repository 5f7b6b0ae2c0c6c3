// Clients of the official MCP TypeScript SDK reading notes at once, for
// ai_window_bench:
//   node mcp_sdk_readers.mjs <SDK folder> <endpoint URL> <clients> <seconds> <notes>
// Every client connects (initialize) first; then all of them call read_note
// over and over until the span ends, each on notes of its own. Prints one
// JSON line: each client's call times in ms, the number of failed calls and
// the first failure's text.
import path from "node:path";
import { pathToFileURL } from "node:url";

const [sdkFolder, url, clientsText, secondsText, notesText] = process.argv.slice(2);
const module = (name) =>
  import(pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", name)).href);
const { Client } = await module("client/index.js");
const { StreamableHTTPClientTransport } = await module("client/streamableHttp.js");

const count = Number(clientsText);
const span = Number(secondsText) * 1000;
const notes = Number(notesText);
let failures = 0;
let firstFailure = null;
const fail = (text) => {
  failures += 1;
  firstFailure ??= text;
};

const clients = await Promise.all(
  Array.from({ length: count }, async (_, index) => {
    const client = new Client({ name: `reader-${index}`, version: "1.0.0" });
    client.onerror = (error) => fail(`transport: ${error}`);
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    return client;
  }),
);

const until = performance.now() + span;
const times = await Promise.all(
  clients.map(async (client, index) => {
    const own = [];
    for (let call = 0; performance.now() < until; ++call) {
      const note = (index * 37 + call) % notes;
      const started = performance.now();
      try {
        const result = await client.callTool({
          name: "read_note",
          arguments: { path: `Folder ${note % 50}/Note ${note}.md` },
        });
        if (result.isError || !JSON.parse(result.content[0].text).markdown.startsWith(`# Note ${note}\n`)) {
          fail(`read_note: ${JSON.stringify(result).slice(0, 200)}`);
          continue;
        }
      } catch (error) {
        // The connection is gone: this client stops, which the fewest
        // calls of one client shows.
        fail(`read_note: ${error}`);
        break;
      }
      own.push(performance.now() - started);
    }
    return own;
  }),
);

await Promise.all(clients.map((client) => client.close()));
process.stdout.write(JSON.stringify({ times, failures, firstFailure }) + "\n");
