// Reading mongod.conf, whose text get_mongodb_config hands over unparsed.
import { load, loadAll } from "js-yaml";
import { pageConsole } from "./page-console";

export interface MongodbConfig {
  port: number;
  bindIp: string;
  dataPath?: string;
  logPath?: string;
  errorLogPath?: string;
}

export type ParsedMongodbConfig = MongodbConfig | { parseError: string };

export const DEFAULT_MONGODB_PORT = 27017;
export const DEFAULT_MONGODB_BIND_IP = "127.0.0.1";

type Section = Record<string, unknown>;

function section(parent: unknown, key: string): Section | undefined {
  if (parent === null || typeof parent !== "object" || Array.isArray(parent)) return undefined;
  const value = (parent as Section)[key];
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Section) : undefined;
}

const textOf = (value: unknown) => (value === undefined || value === null ? undefined : String(value));

/** A number, or a text that reads as one; anything else, and 0, give the default port. */
function portOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_MONGODB_PORT;
}

function readerMessage(error: unknown): string {
  // The reader's own message; the quoted source lines it appends are left out.
  const text = error instanceof Error ? error.message : String(error);
  return text.split("\n")[0] ?? text;
}

/** The values the page shows, or the reason the text is not one YAML mapping. */
export function parseMongodbConfig(text: string): ParsedMongodbConfig {
  let document: unknown;
  try {
    const documents = loadAll(text);
    if (documents.length > 1) load(text); // throws the reader's own words for a stream
    document = documents[0];
  } catch (error) {
    pageConsole.error("解析 MongoDB YAML 配置失败:", error);
    return { parseError: `解析配置文件失败: ${readerMessage(error)}` };
  }
  if (document === undefined || document === null || typeof document !== "object") {
    return { parseError: "无效的 YAML 格式" };
  }
  const net = section(document, "net");
  const config: MongodbConfig = {
    port: portOf(net?.port),
    bindIp: textOf(net?.bindIp) || DEFAULT_MONGODB_BIND_IP,
  };
  const dataPath = textOf(section(document, "storage")?.dbPath);
  const systemLog = section(document, "systemLog");
  const logPath = textOf(systemLog?.path);
  const errorLogPath = textOf(systemLog?.errorLogPath);
  if (dataPath !== undefined) config.dataPath = dataPath;
  if (logPath !== undefined) config.logPath = logPath;
  if (errorLogPath !== undefined) config.errorLogPath = errorLogPath;
  return config;
}

export function isParseError(config: ParsedMongodbConfig | undefined): config is { parseError: string } {
  return config !== undefined && "parseError" in config;
}
