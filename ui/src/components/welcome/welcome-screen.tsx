// The centre without a selected environment. It states only what is true: the page's own
// version, and no recent projects, since none are recorded.
import {
  BookOpen,
  Bot,
  FolderOpen,
  GitFork,
  History,
  PanelLeftOpen,
  Plus,
  Settings,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { Button } from "@/components/ui/button";
import { hostWindow } from "@/lib/bridge";
import { APP_VERSION, PROJECT_URL } from "@/lib/app-info";
import { useUiStore } from "@/stores/ui-store";

const STEPS = [
  ["1", "Create", "New Project"],
  ["2", "Configure", "AI Generation"],
  ["3", "Run", "One-Click Start"],
] as const;

function openProjectPage() {
  hostWindow.openUrl(PROJECT_URL).catch((error: unknown) => console.error(error));
}

function Tile(props: { icon: LucideIcon; title: string; line: string; onClick?: () => void }) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      onClick={props.onClick}
      className="flex items-start gap-3 rounded-lg border border-divider bg-content1 p-4 text-left transition-colors hover:bg-content3"
    >
      <Icon className="mt-0.5 h-5 w-5 text-primary" />
      <span>
        <span className="block text-sm font-semibold">{props.title}</span>
        <span className="block text-xs text-muted">{props.line}</span>
      </span>
    </button>
  );
}

export function WelcomeScreen() {
  const isLeftPanelOpen = useUiStore((s) => s.isLeftPanelOpen);
  const setLeftPanelOpen = useUiStore((s) => s.setLeftPanelOpen);
  const setAIPanelOpen = useUiStore((s) => s.setAIPanelOpen);
  const toggleAIPanel = useUiStore((s) => s.toggleAIPanel);
  return (
    <div className="flex h-full flex-col" data-testid="welcome-screen">
      <div className="flex items-center justify-between px-3 py-2">
        <div>
          {!isLeftPanelOpen && (
            <Button
              variant="ghost"
              size="icon"
              aria-label="open navigation"
              onClick={() => setLeftPanelOpen(true)}
            >
              <PanelLeftOpen className="h-4 w-4" />
            </Button>
          )}
        </div>
        <div className="flex gap-1">
          <Button variant="ghost" size="icon" aria-label="assistant" onClick={toggleAIPanel}>
            <Bot className="h-4 w-4" />
          </Button>
          <Button variant="ghost" size="icon" aria-label="settings">
            <Settings className="h-4 w-4" />
          </Button>
        </div>
      </div>

      <div className="flex flex-1 flex-col items-center overflow-auto px-6 pb-6">
        <button
          type="button"
          onClick={openProjectPage}
          className="mt-6 inline-flex items-center gap-2 rounded-full border border-divider bg-content2 px-3 py-1 text-xs hover:bg-content3"
        >
          <GitFork className="h-3.5 w-3.5" />
          如果喜欢 Quoma，去 GitHub 点个 Star
        </button>
        <h1 className="mt-6 text-4xl font-bold tracking-tight">Quoma</h1>
        <p className="mt-2 text-sm text-muted">AI-Powered Environment Manager</p>

        <div className="mt-8 grid w-full max-w-xl grid-cols-2 gap-3">
          <Tile
            icon={Plus}
            title="New Project"
            line="Create a new service stack"
            onClick={() => !isLeftPanelOpen && setLeftPanelOpen(true)}
          />
          <Tile icon={FolderOpen} title="Open Project" line="Import existing configuration" />
          <Tile
            icon={Zap}
            title="AI Generator"
            line="Generate config with AI"
            onClick={() => setAIPanelOpen(true)}
          />
          <Tile
            icon={BookOpen}
            title="Documentation"
            line="Learn how to use Quoma"
            onClick={openProjectPage}
          />
        </div>

        <section className="mt-8 w-full max-w-xl">
          <h2 className="mb-3 text-sm font-semibold">Getting Started</h2>
          <ol className="grid grid-cols-3 gap-3">
            {STEPS.map(([n, title, line]) => (
              <li key={n} className="rounded-lg bg-content2 p-3">
                <span className="flex h-6 w-6 items-center justify-center rounded-full bg-primary text-xs text-white">
                  {n}
                </span>
                <span className="mt-2 block text-sm font-medium">{title}</span>
                <span className="block text-xs text-muted">{line}</span>
              </li>
            ))}
          </ol>
        </section>

        <section className="mt-8 w-full max-w-xl">
          <h2 className="mb-3 text-sm font-semibold">Recent</h2>
          <div
            className="flex flex-col items-center gap-1 rounded-lg border border-dashed border-divider px-4 py-6 text-xs text-muted"
            data-testid="recent-empty"
          >
            <History className="h-4 w-4" />
            No recent projects
          </div>
        </section>
      </div>

      <footer className="flex items-center justify-between border-t border-divider px-4 py-2 text-xs text-muted">
        <span className="flex items-center gap-1.5">
          <span className="h-2 w-2 rounded-full bg-success" />
          <span> System Ready</span>
        </span>
        <span className="flex items-center gap-3">
          <span>Check for Updates</span>
          <span>v{APP_VERSION}</span>
        </span>
      </footer>
    </div>
  );
}
