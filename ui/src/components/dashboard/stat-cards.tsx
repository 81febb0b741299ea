// The four figure cards of the dashboard.
import { Check, Copy, Cpu, HardDrive, MemoryStick, Wifi } from "lucide-react";
import { memo, useEffect, useState, type ReactNode } from "react";
import { PageCard } from "@/components/ui/page-card";
import { cn } from "@/lib/cn";
import { copyText } from "@/lib/clipboard";
import { formatBytes } from "@/lib/format-bytes";
import type { SystemStats } from "@/lib/system-stats";
import { UsageRing } from "./usage-ring";

const pct = (value: number) => `${value.toFixed(1)}%`;

// `wrap`: a value that must be read whole (the address) moves under its label in a narrow
// card instead of being cut short.
function Row({ label, children, wrap = false }: { label: string; children: ReactNode; wrap?: boolean }) {
  return (
    <div className={cn("flex items-center justify-between gap-x-2 text-xs", wrap && "flex-wrap")}>
      <span className="shrink-0 whitespace-nowrap text-muted">{label}</span>
      <span className={cn("min-w-0 font-medium", wrap ? "ml-auto max-w-full break-all text-right" : "truncate")}>
        {children}
      </span>
    </div>
  );
}

function Bar({ value, color }: { value: number; color: string }) {
  return (
    <div className="h-1 w-full overflow-hidden rounded-full bg-content3">
      <div className="h-full" style={{ width: `${Math.min(100, shown(value))}%`, background: color }} />
    </div>
  );
}

function FigureCard(props: {
  icon: ReactNode;
  title: string;
  centre: ReactNode;
  children: ReactNode;
  testId: string;
}) {
  return (
    <PageCard className="p-4" data-testid={props.testId}>
      <div className="mb-3 flex items-center gap-2 text-sm font-semibold">
        {props.icon}
        {props.title}
      </div>
      {/* Ring above the rows, so that narrow cards keep their figures readable. */}
      <div className="flex flex-col items-center gap-3">
        {props.centre}
        <div className="w-full min-w-0 space-y-1.5">{props.children}</div>
      </div>
    </PageCard>
  );
}

// Rings and bars move in steps of the shown precision: React then leaves the drawing of a
// figure whose shown value did not change alone, and nothing is painted again for it.
const shown = (value: number) => Math.round(value * 10) / 10;

function Ring({ value, color }: { value: number; color: string }) {
  return (
    <UsageRing value={shown(value)} size={80} strokeWidth={6} color={color}>
      <span className="text-sm font-bold" style={{ color }}>
        {pct(value)}
      </span>
    </UsageRing>
  );
}

function IpButton({ ip }: { ip: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    if (!ip) return;
    copyText(ip).then(
      () => setCopied(true),
      (error: unknown) => console.error(error),
    );
  };
  return (
    <button
      type="button"
      onClick={copy}
      title={copied ? "已复制!" : "点击复制IP地址"}
      className="inline-flex max-w-full items-center gap-1 rounded px-1 text-right hover:bg-content3"
    >
      <span className="min-w-0 break-all">{ip}</span>
      {copied ? <Check className="h-3 w-3 text-success" /> : <Copy className="h-3 w-3" />}
    </button>
  );
}

// Each card takes the figures it shows and is drawn again only when one of them changed: a
// poll that moves the processor's figures leaves the disk and network cards alone.
const CpuCard = memo(function CpuCard(props: { usage: number; system: number; user: number; cores: number }) {
  const { usage, system, user, cores } = props;
  return (
    <FigureCard
      testId="cpu-card"
      icon={<Cpu className="h-4 w-4 text-blue-500" />}
      title="CPU 使用率"
      centre={<Ring value={usage} color="#3b82f6" />}
    >
      <Row label="系统使用:">{pct(system)}</Row>
      <Row label="用户使用:">{pct(user)}</Row>
      <Row label="核心数:">{cores}</Row>
    </FigureCard>
  );
});

const SpaceCard = memo(function SpaceCard(props: {
  testId: string;
  icon: ReactNode;
  title: string;
  color: string;
  usage: number;
  used: number;
  total: number;
  usedLabel: string;
  totalLabel: string;
}) {
  return (
    <FigureCard
      testId={props.testId}
      icon={props.icon}
      title={props.title}
      centre={<Ring value={props.usage} color={props.color} />}
    >
      <Row label={props.usedLabel}>{formatBytes(props.used)}</Row>
      <Row label={props.totalLabel}>{formatBytes(props.total)}</Row>
      <Bar value={props.usage} color={props.color} />
    </FigureCard>
  );
});

const NetworkCard = memo(function NetworkCard(props: { upload: number; download: number; ip: string }) {
  const { upload, download, ip } = props;
  return (
    <FigureCard
      testId="network-card"
      icon={<Wifi className="h-4 w-4 text-purple-500" />}
      title="网络状态"
      centre={
        <div className="flex h-20 w-20 shrink-0 items-center justify-center rounded-full border-4 border-purple-200">
          <Wifi className="h-8 w-8 text-purple-500" />
        </div>
      }
    >
      <Row label="上传:">{formatBytes(upload)}/s</Row>
      <Row label="下载:">{formatBytes(download)}/s</Row>
      <Row label="IP地址:" wrap>
        <IpButton ip={ip} />
      </Row>
    </FigureCard>
  );
});

// What tells the memory card from the disk card; the figures come with each refresh.
const memoryIcon = <MemoryStick className="h-4 w-4 text-emerald-500" />;
const diskIcon = <HardDrive className="h-4 w-4 text-amber-500" />;
const MEMORY = { testId: "memory-card", icon: memoryIcon, title: "内存使用率", color: "#10b981", usedLabel: "已使用:", totalLabel: "总内存:" };
const DISK = { testId: "disk-card", icon: diskIcon, title: "磁盘使用率", color: "#f59e0b", usedLabel: "已使用:", totalLabel: "总容量:" };

export function StatCards({ stats }: { stats: SystemStats }) {
  const { cpu, memory, disk, network } = stats;
  return (
    <>
      <CpuCard usage={cpu.usage} system={cpu.systemUsage} user={cpu.userUsage} cores={cpu.cores} />
      <SpaceCard {...MEMORY} usage={memory.usage} used={memory.used} total={memory.total} />
      <SpaceCard {...DISK} usage={disk.usage} used={disk.used} total={disk.total} />
      <NetworkCard upload={network.upload} download={network.download} ip={network.ip} />
    </>
  );
}
