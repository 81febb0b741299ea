// "配置管理" of the MongoDB page: the configuration file's path, the values read from it and
// the two client tools.
import { CircleAlert, Copy, ExternalLink, FolderOpen, Save, Settings, Terminal } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { DEFAULT_MONGODB_PORT, isParseError, type ParsedMongodbConfig } from "@/lib/mongodb-config";
import { copyAndTell, openPath } from "@/lib/path-actions";
import { CardNotice } from "./card-notice";
import { PathRow, type PathAction } from "./path-row";

const ICON = "h-4 w-4";

function pathActions(path: string, copy: [string, string], openTitle: string): PathAction[] {
  return [
    { title: copy[0], icon: <Copy className={ICON} />, disabled: path === "", onClick: () => copyAndTell(path, copy[1]) },
    {
      title: openTitle,
      icon: <FolderOpen className={ICON} />,
      disabled: path === "",
      onClick: () => openPath(path, `${openTitle}失败:`, `${openTitle}失败`),
    },
  ];
}

export interface MongodbConfigView {
  storedPath: string;
  pathField: string;
  setPathField: (text: string) => void;
  config: ParsedMongodbConfig | undefined;
  configBusy: boolean;
  savePath: () => Promise<void>;
  openTool: (tool: "compass" | "shell") => Promise<void>;
}

function ConfigBody({ page, running }: { page: MongodbConfigView; running: boolean }) {
  const parseError = isParseError(page.config) ? page.config.parseError : undefined;
  const values = page.config && !isParseError(page.config) ? page.config : undefined;
  const dataPath = values?.dataPath ?? "";
  const logPath = values?.logPath ?? "";
  const busy = page.configBusy;
  return (
    <div className="flex flex-col gap-4">
      {parseError && (
        <div role="alert" className="flex items-start gap-2 rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
          <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="break-all">{parseError}</span>
        </div>
      )}
      <PathRow
        label="配置文件路径"
        placeholder="MongoDB 配置文件路径"
        value={page.pathField}
        invalid={parseError !== undefined}
        disabled={busy}
        onChange={(e) => page.setPathField(e.target.value)}
        actions={[
          {
            title: "保存配置文件路径",
            icon: <Save className={ICON} />,
            disabled: busy || page.pathField === "" || page.pathField === page.storedPath,
            onClick: () => void page.savePath(),
          },
          ...pathActions(page.storedPath, ["复制配置文件路径", "配置文件路径已复制到剪贴板"], "打开配置文件目录"),
        ]}
      />
      <PathRow
        label="数据目录（从配置文件读取）"
        readOnly
        value={dataPath || "未配置"}
        actions={pathActions(dataPath, ["复制数据目录路径", "数据目录路径已复制到剪贴板"], "打开数据目录")}
      />
      <PathRow
        label="日志路径（从配置文件读取）"
        readOnly
        value={logPath || "未配置"}
        actions={pathActions(logPath, ["复制日志路径", "日志路径已复制到剪贴板"], "打开日志目录")}
      />
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        <PathRow label="主机（从配置文件读取）" readOnly value={values?.bindIp ?? "localhost"} />
        <PathRow label="端口（从配置文件读取）" readOnly value={String(values?.port ?? DEFAULT_MONGODB_PORT)} />
      </div>
      <div className="flex flex-col gap-1.5">
        <div className="text-sm font-medium">管理工具</div>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" disabled={!running} onClick={() => void page.openTool("compass")}>
            <ExternalLink className={ICON} /> MongoDB Compass
          </Button>
          <Button variant="outline" size="sm" disabled={!running} onClick={() => void page.openTool("shell")}>
            <Terminal className={ICON} /> Mongo Shell
          </Button>
        </div>
      </div>
    </div>
  );
}

export function MongodbConfigCard({
  active,
  initialized,
  running,
  page,
}: {
  active: boolean;
  initialized: boolean | undefined;
  running: boolean;
  page: MongodbConfigView;
}) {
  let description: string | undefined;
  let body;
  if (!active) {
    description = "服务未激活，配置功能已禁用";
    body = <CardNotice title="服务未激活，无法显示配置信息" hint="请先激活 MongoDB 服务" />;
  } else if (initialized === false) {
    description = "请先初始化 MongoDB";
    body = <CardNotice title="MongoDB 尚未初始化" hint="请先完成初始化" />;
  } else if (initialized) {
    body = <ConfigBody page={page} running={running} />;
  }
  return (
    <PageCard>
      <PageCardHeader icon={<Settings className={ICON} />} title="配置管理" {...(description ? { description } : {})} />
      <PageCardBody>{body}</PageCardBody>
    </PageCard>
  );
}

