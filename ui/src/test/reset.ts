// Puts every page-wide store and the host back to a fresh page load.
import { setHost } from "@/lib/bridge";
import { createFakeHost, defaultFakeScript, type FakeHandler, type FakeHost } from "@/lib/fake-host";
import { forgetHostsPasswordForTests } from "@/lib/hosts-page";
import { resetStartupForTests } from "@/lib/startup";
import { useChatStore } from "@/stores/chat-store";
import { useEnvironmentStore } from "@/stores/environment-store";
import { INITIAL_LOG_PANEL, useLogPanelStore } from "@/stores/log-panel-store";
import { useLogStore } from "@/stores/log-store";
import { useSettingsStore } from "@/stores/settings-store";
import { initialUiState, useUiStore } from "@/stores/ui-store";

export function resetPage(): void {
  useLogStore.setState({ logEntries: [], autoScroll: true });
  useSettingsStore.setState({ appSettings: undefined, systemSettings: undefined, dataRootMove: null });
  useEnvironmentStore.setState({
    environments: [],
    selectedEnvironmentId: "",
    selectedServiceDataId: "",
  });
  useUiStore.setState(initialUiState());
  useLogPanelStore.setState({ ...INITIAL_LOG_PANEL });
  useChatStore.setState({ chatMessages: [], isAIResponseLoading: false });
  if (typeof localStorage !== "undefined") localStorage.clear();
  resetStartupForTests();
  forgetHostsPasswordForTests();
  setHost(undefined);
}

/** Installs a fake host whose script extends the default one. */
export function useFakeHost(script: Record<string, FakeHandler> = {}): FakeHost {
  const host = createFakeHost({ ...defaultFakeScript(), ...script });
  setHost(host);
  return host;
}

/**
 * Gives the fake host the window bridge's batch call (`pollCommand` sends through it) and
 * returns the commands of each batch sent, in order.
 */
export function recordBatches(host: FakeHost): string[][] {
  const batches: string[][] = [];
  host.invokeMany = (calls) => {
    batches.push(calls.map((c) => c.command));
    return Promise.all(
      calls.map(({ command, args }) =>
        host.invoke(command, args).then(
          (value) => ({ ok: true as const, value }),
          (error: unknown) => ({ ok: false as const, error: error instanceof Error ? error.message : String(error) }),
        ),
      ),
    );
  };
  return batches;
}

export function logMessages(): string[] {
  return useLogStore.getState().logEntries.map((e) => `${e.level} ${e.message}`);
}
