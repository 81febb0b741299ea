// The built-in page: calls one command through the bridge and shows its reply.
const command = document.getElementById("command").textContent;
const reply = document.getElementById("reply");
const calls = document.getElementById("calls");
let count = 0;

async function call() {
  count += 1;
  calls.textContent = String(count);
  try {
    const value = await window.__QUOMA__.invoke(command, {});
    reply.className = "resolved";
    reply.textContent = JSON.stringify(value, null, 2);
  } catch (reason) {
    reply.className = "rejected";
    reply.textContent = "rejected: " + String(reason);
  }
  document.title = "Quoma - " + reply.className;
  await window.__QUOMA__.window.setTitle(document.title);
}

document.getElementById("call").addEventListener("click", call);
const log = document.getElementById("log");
window.__QUOMA__.listen("log://log", (payload) => {
  console.log(payload.message);
  const item = document.createElement("li");
  item.textContent = payload.message;
  log.append(item);
  while (log.childElementCount > 50) log.firstElementChild.remove();
});
call();
