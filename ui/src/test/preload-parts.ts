// Page tests draw the lazily fetched parts at once, as the window does once their code is
// in: every part that the test file's imports define is fetched before its tests run.
import { beforeAll } from "vitest";
import { preloadEveryPart } from "@/lib/lazy-part";

beforeAll(() => preloadEveryPart());
