// The MongoDB page: initialisation, run state and controls, configuration, databases and
// users of the selected record.
import { Key, TriangleAlert, Wrench } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useMongodbInit } from "@/hooks/use-mongodb-init";
import { useMongodbLists } from "@/hooks/use-mongodb-lists";
import { useMongodbPage } from "@/hooks/use-mongodb-page";
import { useMongodbUsers } from "@/hooks/use-mongodb-users";
import { textOf } from "@/lib/mongodb-page";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { CardNotice } from "./card-notice";
import { MongodbConfigCard } from "./mongodb-config-card";
import { MongodbDatabasesCard } from "./mongodb-databases-card";
import { MongodbInitDialog } from "./mongodb-init-dialog";
import { MongodbStatusCard } from "./mongodb-status-card";
import { DeleteUserDialog, MongodbUserDialog } from "./mongodb-user-dialogs";
import { MongodbUsersCard } from "./mongodb-users-card";

function NotInitialisedBanner({ onInit }: { onInit: () => void }) {
  return (
    <div role="alert" className="flex flex-wrap items-center gap-3 rounded-lg border border-orange-400/50 bg-orange-400/10 p-4">
      <Key className="h-5 w-5 shrink-0 text-orange-500" />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">MongoDB 尚未初始化</div>
        <div className="text-xs text-muted">首次使用需要初始化配置文件、数据目录、安全密钥文件，并创建管理员账户。</div>
      </div>
      <Button size="sm" onClick={onInit}>
        立即初始化
      </Button>
    </div>
  );
}

function OtherActionsCard({ active, initialized, onReset }: { active: boolean; initialized: boolean; onReset: () => void }) {
  return (
    <PageCard>
      <PageCardHeader
        icon={<Wrench className="h-4 w-4" />}
        title="其他操作"
        {...(active ? {} : { description: "服务未激活，其他操作功能已禁用" })}
      />
      <PageCardBody>
        {!active && <CardNotice title="服务未激活，无法使用其他操作" hint="请先激活 MongoDB 服务" />}
        {active && initialized && (
          <Button variant="outline" className="border-danger/50 text-danger hover:bg-danger/10" onClick={onReset}>
            <TriangleAlert className="h-4 w-4" /> 重置初始化
          </Button>
        )}
      </PageCardBody>
    </PageCard>
  );
}

export function MongodbPage({
  serviceData,
  selectedEnvironment,
}: {
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const environmentId = selectedEnvironment.id;
  const page = useMongodbPage(serviceData, environmentId);
  const { active, initialized, running } = page;
  const ready = active && initialized === true && running;
  const lists = useMongodbLists(serviceData, environmentId, ready);
  const users = useMongodbUsers(serviceData, environmentId, lists.reloadUsers);
  const init = useMongodbInit(serviceData, environmentId, running, page.initialisedWith);

  return (
    <>
      {active && initialized === false && <NotInitialisedBanner onInit={() => init.open("init")} />}
      <MongodbStatusCard
        runState={page.runState}
        withButtons={active && initialized === true}
        busy={page.busy}
        onAction={(action) => void page.control(action)}
      />
      <MongodbConfigCard active={active} initialized={initialized} running={running} page={page} />
      <MongodbDatabasesCard active={active} initialized={initialized} running={running} lists={lists} />
      <MongodbUsersCard
        active={active}
        ready={ready}
        adminName={textOf(serviceData.metadata, "MONGODB_ADMIN_USERNAME")}
        users={lists.users}
        onCreate={users.openCreate}
        onEdit={users.openEdit}
        onDelete={users.askDelete}
      />
      <OtherActionsCard active={active} initialized={initialized === true} onReset={() => init.open("reset")} />
      <MongodbInitDialog
        mode={init.dialog}
        view={init}
        running={running}
        onClose={init.close}
        onSubmit={init.submit}
      />
      <MongodbUserDialog
        dialog={users.dialog}
        editedUser={users.editedUser}
        form={users.form}
        databases={lists.databases.map((db) => db.name)}
        sending={users.sending}
        onChange={users.setForm}
        onClose={users.close}
        onSubmit={users.submit}
      />
      <DeleteUserDialog
        username={users.deleting}
        sending={users.sending}
        onCancel={users.cancelDelete}
        onConfirm={users.confirmDelete}
      />
    </>
  );
}
