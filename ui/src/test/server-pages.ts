// Shared set-up of the server page tests: the fake back end holding one record in the active
// environment "E", the page shown for it, and small queries.
import { screen, within } from "@testing-library/react";
import { vi } from "vitest";
import type { FakeHandler } from "@/lib/fake-host";
import { selectSelectedServiceData, useEnvironmentStore } from "@/stores/environment-store";
import type { ServiceData } from "@/types/records";
import { env, fakeBackend, type FakeBackend } from "./fake-backend";
import { resetPage } from "./reset";
import { showServicePage } from "./service-page";

export function freshServerPage(): void {
  resetPage();
  vi.clearAllMocks();
  for (const m of ["log", "debug", "info", "error", "warn"] as const) vi.spyOn(console, m).mockImplementation(() => {});
}

/** The back end with `serviceData` in environment "E"; `prepare` runs before the page shows. */
export function showServer(
  serviceData: ServiceData,
  overrides: Record<string, FakeHandler> = {},
  prepare: (backend: FakeBackend) => void = () => {},
): FakeBackend {
  const backend = fakeBackend({ environments: [env("E", "active")], services: { E: [serviceData] } }, overrides);
  prepare(backend);
  showServicePage(serviceData);
  return backend;
}

export const button = (name: string, root: HTMLElement = document.body) =>
  within(root).getByRole("button", { name }) as HTMLButtonElement;
export const dialog = () => screen.getByRole("dialog");
export const argsOf = (backend: FakeBackend, command: string) =>
  backend.host.calls.filter((c) => c.command === command).map((c) => c.args ?? {});
/** The page's copy of the shown record. */
export const pageRecord = () => selectSelectedServiceData(useEnvironmentStore.getState());
/** The record as the back end stored it. */
export const storedRecord = (backend: FakeBackend, id: string) => backend.services.get("E")?.find((r) => r.id === id);
