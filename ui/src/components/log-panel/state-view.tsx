import { ChevronDown, ChevronRight } from "lucide-react";
import { useState, type ReactNode } from "react";
import { toJsonText } from "@/lib/json-text";
import { stateSnapshot } from "@/lib/log-panel";
import { usePageStateView } from "@/hooks/use-page-state-view";

function Section({ title, children }: { title: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div className="border-b border-divider px-2 py-1">
      <button type="button" className="flex items-center gap-1 font-semibold" onClick={() => setOpen(!open)}>
        {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
        {title}
      </button>
      {open && <div className="space-y-1 py-1 pl-5 font-mono">{children}</div>}
    </div>
  );
}

const Json = ({ value }: { value: unknown }) => (
  <pre className="max-h-60 overflow-auto rounded bg-content2 p-2 text-[11px]">{toJsonText(value, 2)}</pre>
);

const Line = ({ children }: { children: ReactNode }) => <div>{children}</div>;

export function StateView() {
  const s = stateSnapshot(usePageStateView());
  return (
    <div>
      <Section title="App">
        <Line>appSettings</Line>
        <Json value={s.app.appSettings} />
        <Line>systemSettings</Line>
        <Json value={s.app.systemSettings} />
        <Line>isLeftPanelOpen: {String(s.app.isLeftPanelOpen)}</Line>
        <Line>isAppLoading: {String(s.app.isAppLoading)}</Line>
      </Section>
      <Section title="Environment">
        <Line>selectedEnvironmentId: {s.environment.selectedEnvironmentId || "-"}</Line>
        <Line>environmentsCount: {s.environment.environmentsCount}</Line>
        <Json value={s.environment.environments} />
      </Section>
      <Section title="Service">
        <Line>selectedServiceDataId: {s.service.selectedServiceDataId || "-"}</Line>
        <Line>selectedEnvServDatasCount: {s.service.selectedEnvServDatasCount}</Line>
        <Json value={s.service.selectedEnvServDatas} />
      </Section>
      <Section title="AI">
        <Line>isAIPanelOpen: {String(s.ai.isAIPanelOpen)}</Line>
        <Line>isAIResponseLoading: {String(s.ai.isAIResponseLoading)}</Line>
        <Line>chatMessagesCount: {s.ai.chatMessagesCount}</Line>
        <Json value={s.ai.chatMessages} />
      </Section>
      <Section title="Log (元信息)">
        <Line>logEntriesCount: {s.log.logEntriesCount}</Line>
        <Line>autoScroll: {String(s.log.autoScroll)}</Line>
      </Section>
    </div>
  );
}
