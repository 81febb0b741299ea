// "配置管理" of the MySQL and MariaDB pages: the settings with their copy, open and save
// buttons, and how to connect.
import * as Tabs from "@radix-ui/react-tabs";
import { Copy, ExternalLink, FolderOpen, Save, Settings, Terminal } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import type { PathSetting } from "@/hooks/use-mysql-family-page";
import { copyAndTell, openPath } from "@/lib/path-actions";
import type { MysqlFamilyConfig } from "@/lib/relational-page";
import { toast } from "@/lib/toast";
import { CardNotice } from "./card-notice";
import { PathRow, type PathAction } from "./path-row";

const ICON = "h-4 w-4";

interface PathTexts {
  copy: string;
  copied: string;
  open: string;
  empty: string;
}

const TEXTS: Record<"config" | PathSetting, PathTexts> = {
  config: { copy: "复制配置文件路径", copied: "配置文件路径已复制到剪贴板", open: "打开配置文件目录", empty: "配置文件路径为空" },
  data: { copy: "复制数据目录路径", copied: "数据目录路径已复制到剪贴板", open: "打开数据目录", empty: "数据目录路径为空" },
  log: { copy: "复制日志目录路径", copied: "日志目录路径已复制到剪贴板", open: "打开日志目录", empty: "日志目录路径为空" },
};

function copyOpen(path: string, texts: PathTexts): PathAction[] {
  const guarded = (run: () => void) => () => (path === "" ? void toast.warning(texts.empty) : run());
  return [
    { title: texts.copy, icon: <Copy className={ICON} />, disabled: path === "", onClick: guarded(() => copyAndTell(path, texts.copied)) },
    {
      title: texts.open,
      icon: <FolderOpen className={ICON} />,
      disabled: path === "",
      onClick: guarded(() => openPath(path, `${texts.open}失败:`, `${texts.open}失败`)),
    },
  ];
}

export interface MysqlFamilyConfigView {
  name: string;
  active: boolean;
  config: MysqlFamilyConfig | undefined;
  setConfig: (config: MysqlFamilyConfig) => void;
  setEditing: (editing: boolean) => void;
  busy: boolean;
  savePath: (which: PathSetting, path: string) => Promise<void>;
}

function SettingsTab({ page }: { page: MysqlFamilyConfigView }) {
  const { name, config, busy } = page;
  const saveAction = (which: PathSetting, path: string, title: string): PathAction => ({
    title,
    icon: <Save className={ICON} />,
    disabled: busy || path === "",
    onClick: () => void page.savePath(which, path),
  });
  const configPath = config?.configPath ?? "";
  const dataPath = config?.dataPath ?? "";
  const logPath = config?.logPath ?? "";
  return (
    <div className="flex flex-col gap-4">
      <PathRow
        label="配置文件"
        placeholder={`${name} 配置文件路径`}
        value={configPath}
        disabled={busy}
        // Only the page's copy changes: no command sets the configuration file.
        onChange={(e) => config && page.setConfig({ ...config, configPath: e.target.value })}
        onFocus={() => page.setEditing(true)}
        onBlur={() => page.setEditing(false)}
        actions={copyOpen(configPath, TEXTS.config)}
      />
      <PathRow
        label="数据目录"
        placeholder={`${name} 数据目录路径`}
        value={dataPath}
        readOnly
        actions={[saveAction("data", dataPath, "保存数据目录配置"), ...copyOpen(dataPath, TEXTS.data)]}
      />
      <PathRow
        label="日志目录"
        placeholder={`${name} 日志目录路径`}
        value={logPath}
        readOnly
        actions={[saveAction("log", logPath, "保存日志目录配置"), ...copyOpen(logPath, TEXTS.log)]}
      />
    </div>
  );
}

function Connection({ config }: { config: MysqlFamilyConfig | undefined }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        <PathRow label="主机" readOnly value={config?.bindIp || "localhost"} />
        <PathRow label="端口" readOnly value={String(config?.port ?? 3306)} />
      </div>
      <div className="flex flex-col gap-1.5">
        <div className="text-sm font-medium">管理界面</div>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" onClick={() => toast.info("推荐使用 MySQL Workbench 或 DBeaver 等工具")}>
            <ExternalLink className={ICON} /> MySQL Workbench
          </Button>
          <Button variant="outline" size="sm" onClick={() => toast.info("可以使用 mysql 客户端连接到数据库")}>
            <Terminal className={ICON} /> MySQL Client
          </Button>
        </div>
      </div>
    </div>
  );
}

const TAB_CLASS = "rounded-md py-1 text-sm data-[state=active]:bg-content1 data-[state=active]:shadow";

export function MysqlFamilyConfigCard({ page }: { page: MysqlFamilyConfigView }) {
  return (
    <PageCard>
      <PageCardHeader
        icon={<Settings className={ICON} />}
        title="配置管理"
        {...(page.active ? {} : { description: "服务未激活，配置功能已禁用" })}
      />
      <PageCardBody>
        {page.active ? (
          <Tabs.Root defaultValue="config" className="flex flex-col gap-3">
            <Tabs.List className="grid grid-cols-2 gap-1 rounded-lg bg-content2 p-1">
              <Tabs.Trigger value="config" className={TAB_CLASS}>
                配置设置
              </Tabs.Trigger>
              <Tabs.Trigger value="connection" className={TAB_CLASS}>
                连接信息
              </Tabs.Trigger>
            </Tabs.List>
            <Tabs.Content value="config">
              <SettingsTab page={page} />
            </Tabs.Content>
            <Tabs.Content value="connection">
              <Connection config={page.config} />
            </Tabs.Content>
          </Tabs.Root>
        ) : (
          <CardNotice title="服务未激活，无法显示配置信息" hint={`请先激活 ${page.name} 服务`} />
        )}
      </PageCardBody>
    </PageCard>
  );
}
