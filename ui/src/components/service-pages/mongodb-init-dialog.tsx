// The MongoDB page's initialise and reset dialogs: one form, the progress of the running
// initialisation as its events arrive.
import { CircleAlert, Key, LoaderCircle, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { stepLabel, type InitForm } from "@/lib/mongodb-page";
import { FormField } from "./form-field";

export interface InitDialogView {
  form: InitForm;
  setForm: (form: InitForm) => void;
  initialising: boolean;
  initStep: string;
  initMessage: string;
}

function Progress({ view }: { view: InitDialogView }) {
  if (view.initialising && (view.initStep !== "" || view.initMessage !== "")) {
    return (
      <div role="status" aria-label="初始化进度" className="flex items-start gap-2 rounded-md border border-primary/30 bg-primary/10 p-3 text-sm">
        <LoaderCircle className="mt-0.5 h-4 w-4 shrink-0 animate-spin text-primary" />
        <div className="min-w-0">
          <div className="break-words">{view.initMessage}</div>
          {view.initStep !== "error" && view.initStep !== "" && (
            <div className="text-xs text-muted">步骤: {stepLabel(view.initStep)}</div>
          )}
        </div>
      </div>
    );
  }
  if (view.initStep === "error") {
    return (
      <div role="alert" className="flex items-start gap-2 rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
        <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" />
        <span className="break-words">{view.initMessage}</span>
      </div>
    );
  }
  return null;
}

function Fields({ view, reset }: { view: InitDialogView; reset: boolean }) {
  const { form, initialising } = view;
  const set = (changes: Partial<InitForm>) => view.setForm({ ...form, ...changes });
  return (
    <div className="flex flex-col gap-3">
      <FormField label={reset ? "新管理员用户名" : "管理员用户名"}>
        <Input
          placeholder="输入管理员用户名"
          value={form.adminUsername}
          disabled={initialising}
          onChange={(e) => set({ adminUsername: e.target.value })}
        />
      </FormField>
      <FormField label={reset ? "新管理员密码" : "管理员密码"}>
        <Input
          type="password"
          placeholder="输入管理员密码"
          value={form.adminPassword}
          disabled={initialising}
          onChange={(e) => set({ adminPassword: e.target.value })}
        />
      </FormField>
      {form.showAdvanced && (
        <>
          <FormField label="端口">
            <Input placeholder="27017" value={form.port} disabled={initialising} onChange={(e) => set({ port: e.target.value })} />
          </FormField>
          <FormField label="绑定地址" hint="默认仅本地访问。如需远程访问请设置为 0.0.0.0">
            <Input placeholder="127.0.0.1" value={form.bindIp} disabled={initialising} onChange={(e) => set({ bindIp: e.target.value })} />
          </FormField>
          <div className="flex flex-col gap-1">
            <label className="flex items-center gap-2 text-sm font-medium">
              <input
                type="checkbox"
                checked={form.enableReplicaSet}
                disabled={initialising}
                onChange={(e) => set({ enableReplicaSet: e.target.checked })}
              />
              启用副本集 (Replica Set)
            </label>
            <span className="text-xs text-muted">副本集提供数据冗余和高可用性。开发环境通常不需要启用。</span>
          </div>
        </>
      )}
      <Button
        variant="ghost"
        size="sm"
        className="self-start"
        disabled={initialising}
        onClick={() => set({ showAdvanced: !form.showAdvanced })}
      >
        {form.showAdvanced ? "隐藏高级选项" : "显示高级选项"}
      </Button>
    </div>
  );
}

function InitHint({ replicaSet }: { replicaSet: boolean }) {
  return (
    <div className="rounded-md border border-divider bg-content2 p-3 text-xs text-muted">
      {`请牢记管理员账户信息。初始化包含：创建目录、生成密钥、创建管理员用户${replicaSet ? "、初始化副本集" : ""}。`}
      {replicaSet && "副本集用于实现数据复制和高可用性。"}
    </div>
  );
}

export function MongodbInitDialog({
  mode,
  view,
  running,
  onClose,
  onSubmit,
}: {
  mode: "init" | "reset" | undefined;
  view: InitDialogView;
  running: boolean;
  onClose: () => void;
  onSubmit: (reset: boolean) => void;
}) {
  const reset = mode === "reset";
  const { form, initialising } = view;
  const missing = form.adminUsername === "" || form.adminPassword === "";
  const showsProgress = (initialising && (view.initStep !== "" || view.initMessage !== "")) || view.initStep === "error";
  const spinner = <LoaderCircle className="h-4 w-4 animate-spin" />;
  return (
    <Dialog
      open={mode !== undefined}
      onOpenChange={(open) => !open && onClose()}
      className="max-w-lg"
      title={
        reset ? (
          <span className="flex items-center gap-2 text-danger">
            <TriangleAlert className="h-5 w-5" /> 重置 MongoDB
          </span>
        ) : (
          <span className="flex items-center gap-2">
            <Key className="h-5 w-5" /> 初始化 MongoDB
          </span>
        )
      }
      description={
        reset ? (
          <>
            重置将删除所有现有数据、配置文件和用户信息，然后重新初始化 MongoDB。
            <strong className="text-danger">此操作不可恢复！</strong>
          </>
        ) : (
          "首次使用需要初始化 MongoDB。系统将创建配置文件、数据目录、keyfile，并设置管理员账户。"
        )
      }
      footer={
        <>
          <Button variant="outline" disabled={initialising} onClick={onClose}>
            取消
          </Button>
          {reset ? (
            <Button
              className="bg-danger hover:bg-danger/90"
              disabled={initialising || missing || running}
              onClick={() => onSubmit(true)}
            >
              {initialising ? spinner : <TriangleAlert className="h-4 w-4" />}
              {initialising ? "重置中..." : "确认重置"}
            </Button>
          ) : (
            <Button disabled={initialising || missing} onClick={() => onSubmit(false)}>
              {initialising && spinner}
              {initialising ? "初始化中..." : "开始初始化"}
            </Button>
          )}
        </>
      }
    >
      {reset && !initialising && running && (
        <div role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
          <strong>MongoDB 正在运行中！</strong> 请先停止 MongoDB 服务后再进行重置。
        </div>
      )}
      <Fields view={view} reset={reset} />
      {showsProgress ? <Progress view={view} /> : !reset && <InitHint replicaSet={form.enableReplicaSet} />}
    </Dialog>
  );
}
